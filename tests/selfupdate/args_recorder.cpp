// Stands in for a launcher build in the self-update tests: writes the arguments it was
// started with, one a line, to "args.txt" in its current folder, then exits.
#include <cstdio>

int main(int argc, char** argv) {
    std::FILE* out = std::fopen("args.txt.tmp", "w");
    if (!out) return 1;
    for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    if (std::fclose(out) != 0) return 1;
    // Whole or absent: the test polls for the file.
    return std::rename("args.txt.tmp", "args.txt") == 0 ? 0 : 1;
}
