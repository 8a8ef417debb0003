// Writes a game-like folder: a few hundred files from 1 KiB to 200 MiB, some already
// compressed (random bytes), some structured text-like data, some padded tables.
// Deterministic for a seed. Usage: bench_gen_content <folder> [total MiB, default 1024]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

void fill(std::vector<char>& buf, int kind, Rng& rng) {
    static const char* words[] = {"texture", "mesh", "anim",  "sound", "level", "npc",
                                  "quest",   "item", "0.250", "1.000", "true",  "false",
                                  "{",       "}",    "=",     "\n",    "  "};
    std::size_t i = 0;
    while (i < buf.size()) {
        std::uint64_t r = rng.next();
        if (kind == 0) {  // compressed assets: incompressible
            for (int k = 0; k < 8 && i < buf.size(); ++k)
                buf[i++] = static_cast<char>(r >> (8 * k));
        } else if (kind == 1) {  // scripts, configs, tables of names
            const char* w = words[r % (sizeof words / sizeof *words)];
            while (*w && i < buf.size()) buf[i++] = *w++;
            if (i < buf.size()) buf[i++] = static_cast<char>('a' + (r >> 20) % 26);
        } else {  // binary tables: mostly zero padding around small numbers
            std::size_t run = 16 + (r % 48);
            for (std::size_t k = 0; k < run && i < buf.size(); ++k)
                buf[i++] = k < 4 ? static_cast<char>(r >> (8 * k + 8)) : 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [total MiB]\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    const std::uint64_t totalMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::uint64_t scale = totalMiB * 1024 * 1024 / 1024;  // sizes below are for 1024 MiB

    // (count, size) pairs summing to about 1 GiB at scale 1.
    std::vector<std::uint64_t> sizes;
    auto add = [&](int count, std::uint64_t bytes) {
        for (int k = 0; k < count; ++k) sizes.push_back(bytes);
    };
    Rng rng{0x9E3779B97F4A7C15ull};
    add(2, 200ull << 20);
    add(3, 64ull << 20);
    add(1, 100ull << 20);
    add(12, 16ull << 20);
    add(40, 1ull << 20);
    for (int k = 0; k < 240; ++k) add(1, 1024 + rng.next() % (256 << 10));

    std::uint64_t written = 0;
    std::vector<char> buf(1 << 20);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        std::uint64_t size = sizes[n] * scale / (1024 * 1024);
        if (size == 0) size = 1024;
        int kind = static_cast<int>(n % 5 == 0 ? 2 : n % 5 <= 2 ? 0 : 1);
        fs::path file =
            root / ("Data" + std::to_string(n % 7)) / ("asset_" + std::to_string(n) + ".bin");
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t left = size; left > 0;) {
            std::size_t chunk = left < buf.size() ? static_cast<std::size_t>(left) : buf.size();
            fill(buf, kind, rng);
            out.write(buf.data(), static_cast<std::streamsize>(chunk));
            left -= chunk;
        }
        written += size;
    }
    std::ofstream(root / "Hollowpeak.exe", std::ios::binary) << "MZ bench";
    std::printf("%zu files, %llu bytes\n", sizes.size() + 1,
                static_cast<unsigned long long>(written));
    return 0;
}
