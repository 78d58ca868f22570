// Child program of the process tests. Writes, into the file named by its
// first argument, every argument it received (each followed by a NUL), then a
// line feed and the numbers of its open descriptors, comma-separated. With
// "wait" as second argument it then sleeps until it is killed.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string out;
  for (int i = 0; i < argc; ++i) {
    out.append(argv[i]);
    out.push_back('\0');
  }
  out.push_back('\n');
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  const int own = dirfd(dir);
  bool first = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd == own) continue;
    if (!first) out.push_back(',');
    out.append(entry->d_name);
    first = false;
  }
  closedir(dir);
  FILE* f = fopen(argv[1], "wb");
  if (f == nullptr) return 4;
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  if (argc > 2 && strcmp(argv[2], "wait") == 0) {
    for (;;) pause();
  }
  return 7;
}
