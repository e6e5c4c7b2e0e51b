// Stands in for the desktop program: appends where it ran, its arguments and
// its environment to "desktop-stand-in.log" in its working folder, then exits.
//   cwd=/folder
//   arg=...        (one line each)
//   env=NAME=value (one line each)
//   end

#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 2;
  std::FILE* log = std::fopen("desktop-stand-in.log", "a");
  if (log == nullptr) return 3;
  std::fprintf(log, "cwd=%s\n", cwd);
  for (int i = 1; i < argc; ++i) std::fprintf(log, "arg=%s\n", argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) std::fprintf(log, "env=%s\n", *entry);
  std::fprintf(log, "end\n");
  return std::fclose(log) == 0 ? 0 : 4;
}
