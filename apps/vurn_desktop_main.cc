// vurn-desktop: the desktop window.
#include "desktop/shell.h"

int main(int argc, char** argv) { return vurn::desktop::gui_main(argc, argv); }
