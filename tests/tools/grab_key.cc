// Holds one key combination on the root window of $DISPLAY until it is
// ended, as another program would: grab_key KEYSYM [control] [alt] [shift] [super].
// Prints "held" once the grab is in place; exits 1 when it cannot grab.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
int failed_grab = 0;
int on_error(Display*, XErrorEvent*) {
  failed_grab = 1;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: grab_key KEYSYM [control] [alt] [shift] [super]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  unsigned mask = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "control") == 0) mask |= ControlMask;
    if (std::strcmp(argv[i], "alt") == 0) mask |= Mod1Mask;
    if (std::strcmp(argv[i], "shift") == 0) mask |= ShiftMask;
    if (std::strcmp(argv[i], "super") == 0) mask |= Mod4Mask;
  }
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
  if (code == 0) return 1;
  XSetErrorHandler(&on_error);
  XGrabKey(display, code, mask, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (failed_grab) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}
