// vurn: the console program.
#include "cli/run.h"

int main(int argc, char** argv) { return vurn::cli::cli_main(argc, argv); }
