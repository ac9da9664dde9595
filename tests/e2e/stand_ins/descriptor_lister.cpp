// Stands in for the Dock restart command in a drill: prints each file descriptor that it was
// started with, one line "inherited descriptor N -> target", and exits 0.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    DIR* const folder = opendir("/proc/self/fd");
    if (folder == nullptr) return 1;
    const int ownDescriptor = dirfd(folder);  // opened just now to list the others
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == ownDescriptor) continue;
        char target[4096] = {};
        const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
        std::printf("inherited descriptor %s -> %s\n", name.c_str(), length > 0 ? target : "?");
    }
    closedir(folder);
    return 0;
}
