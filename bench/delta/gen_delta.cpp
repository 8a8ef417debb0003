// Writes the old and new folders of the update benchmark (bench/delta/bench.sh), the same bytes
// for the same arguments:
//   old/Data/archive.pak    an archive-like file: blocks of 64 KiB..1 MiB, text-like data that
//                           zstd packs about 3-4x alternating with random bytes
//   new1/Data/archive.pak   200 edits of 4..64 KiB scattered over it, each like its surroundings
//   new2/Data/archive.pak   the edits, plus a 16 MiB insert in the middle and 8 MiB removed
//                           from the first quarter (both scaled with the size)
//   new3/Data/archive.pak   the old file with its 1 MiB blocks shuffled
//   new5/Data/archive.pak   the old file (a hard link)
//   old4/, new4/            small files of 1..64 KiB, 100 to a folder, of mixed compressibility;
//                           5 % of them changed in new4 (the others are hard links)
//   changed4.txt            the paths of the changed small files, one a line
//
// Usage: bench_gen_delta <folder> <archive MiB> <small files> [seed]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) {
        return lo + next() % (hi - lo + 1);
    }
};

enum class Kind { Random, Text };

// Text-like records: names, numbers and keys from a small vocabulary, the kind of data that
// scripts, tables and configs hold.
void fillText(char* p, std::size_t n, Rng& rng) {
    static const char* const words[] = {
        "texture", "mesh",  "anim",   "sound", "level", "npc",     "quest",   "item",
        "weapon",  "armor", "spell",  "zone",  "spawn", "loot",    "dialog",  "effect",
        "shader",  "bone",  "socket", "lod",   "decal", "trigger", "faction", "recipe"};
    constexpr std::size_t kWords = sizeof words / sizeof *words;
    std::size_t i = 0;
    char number[32];
    while (i < n) {
        std::uint64_t r = rng.next();
        int len =
            std::snprintf(number, sizeof number, "%s_%s=%u.%02u%c", words[r % kWords],
                          words[(r >> 8) % kWords], static_cast<unsigned>((r >> 16) % 4096),
                          static_cast<unsigned>((r >> 32) % 100), (r >> 40) % 4 == 0 ? '\n' : ' ');
        for (int k = 0; k < len && i < n; ++k) p[i++] = number[k];
    }
}

void fillRandom(char* p, std::size_t n, Rng& rng) {
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t r = rng.next();
        for (std::size_t b = 0; b < 8 && i + b < n; ++b) p[i + b] = static_cast<char>(r >> (8 * b));
    }
}

void fill(char* p, std::size_t n, Kind kind, Rng& rng) {
    if (kind == Kind::Text)
        fillText(p, n, rng);
    else
        fillRandom(p, n, rng);
}

struct Block {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    Kind kind = Kind::Random;
};

// Blocks of 64 KiB..1 MiB, text and random in turn, covering `total` bytes.
std::vector<Block> layout(std::uint64_t total, Rng& rng) {
    std::vector<Block> blocks;
    Kind kind = rng.next() % 2 ? Kind::Text : Kind::Random;
    for (std::uint64_t at = 0; at < total;) {
        std::uint64_t size = std::min(rng.between(64 * kKiB, kMiB), total - at);
        blocks.push_back({at, size, kind});
        kind = kind == Kind::Text ? Kind::Random : Kind::Text;
        at += size;
    }
    return blocks;
}

Bytes archive(std::uint64_t total, Rng& rng, std::vector<Block>* blocksOut = nullptr) {
    Bytes out(total);
    std::vector<Block> blocks = layout(total, rng);
    for (const Block& b : blocks) fill(out.data() + b.start, b.size, b.kind, rng);
    if (blocksOut) *blocksOut = std::move(blocks);
    return out;
}

// Replaces [at, at + n) with fresh bytes of the kind of each block it covers.
void edit(Bytes& bytes, const std::vector<Block>& blocks, std::uint64_t at, std::uint64_t n,
          Rng& rng) {
    auto it = std::upper_bound(blocks.begin(), blocks.end(), at,
                               [](std::uint64_t v, const Block& b) { return v < b.start; });
    for (--it; n > 0 && it != blocks.end(); ++it) {
        std::uint64_t end = std::min(at + n, it->start + it->size);
        fill(bytes.data() + at, end - at, it->kind, rng);
        n -= end - at;
        at = end;
    }
}

bool writeFile(const fs::path& file, const char* p, std::size_t n) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(p, static_cast<std::streamsize>(n));
    out.close();
    if (!out) std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
    return static_cast<bool>(out);
}

bool writeFile(const fs::path& file, const Bytes& bytes) {
    return writeFile(file, bytes.data(), bytes.size());
}

bool link(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::create_hard_link(from, to, ec);
    if (ec) std::fprintf(stderr, "cannot link %s: %s\n", to.string().c_str(), ec.message().c_str());
    return !ec;
}

bool writeArchives(const fs::path& root, std::uint64_t total, std::uint64_t seed) {
    const fs::path name = fs::path("Data") / "archive.pak";
    Rng rng{0x9E3779B97F4A7C15ull ^ seed};
    std::vector<Block> blocks;
    const Bytes old = archive(total, rng, &blocks);
    if (!writeFile(root / "old" / name, old) || !link(root / "old" / name, root / "new5" / name))
        return false;

    // 1: 200 edits, one at a random place in each two-hundredth of the file.
    Bytes edited = old;
    const std::uint64_t slot = total / 200;
    for (std::uint64_t k = 0; k < 200; ++k) {
        std::uint64_t n = std::min(rng.between(4 * kKiB, 64 * kKiB), slot);
        std::uint64_t at = k * slot + rng.next() % (slot - n + 1);
        edit(edited, blocks, at, n, rng);
    }
    if (!writeFile(root / "new1" / name, edited)) return false;

    // 2: the edits, then 8 MiB removed in the first quarter and 16 MiB of new blocks inserted
    // in the middle, at odd offsets so that nothing stays aligned.
    const std::uint64_t removed = std::max<std::uint64_t>(total / 128, 4 * kKiB);
    const std::uint64_t inserted = std::max<std::uint64_t>(total / 64, 8 * kKiB);
    const std::uint64_t removeAt = total / 4 + 12345;
    Bytes shifted(edited.begin(), edited.begin() + static_cast<std::ptrdiff_t>(removeAt));
    shifted.insert(shifted.end(), edited.begin() + static_cast<std::ptrdiff_t>(removeAt + removed),
                   edited.end());
    const Bytes insert = archive(inserted, rng);
    const std::uint64_t insertAt = shifted.size() / 2 + 54321;
    shifted.insert(shifted.begin() + static_cast<std::ptrdiff_t>(insertAt), insert.begin(),
                   insert.end());
    if (!writeFile(root / "new2" / name, shifted)) return false;
    Bytes().swap(shifted);
    Bytes().swap(edited);

    // 3: the old file's 1 MiB blocks in another order (a short last block stays last).
    const std::uint64_t whole = total / kMiB;
    std::vector<std::uint64_t> order(whole);
    std::iota(order.begin(), order.end(), 0);
    for (std::uint64_t i = whole; i > 1; --i) std::swap(order[i - 1], order[rng.next() % i]);
    Bytes shuffled;
    shuffled.reserve(total);
    for (std::uint64_t k : order)
        shuffled.insert(shuffled.end(), old.begin() + static_cast<std::ptrdiff_t>(k * kMiB),
                        old.begin() + static_cast<std::ptrdiff_t>((k + 1) * kMiB));
    shuffled.insert(shuffled.end(), old.begin() + static_cast<std::ptrdiff_t>(whole * kMiB),
                    old.end());
    return writeFile(root / "new3" / name, shuffled);
}

// Small files: random (already compressed assets), text, or half of each.
bool writeSmallFiles(const fs::path& root, std::uint64_t count, std::uint64_t seed) {
    Rng rng{0xD1B54A32D192ED03ull ^ seed};
    std::vector<std::uint64_t> changed(count);
    std::iota(changed.begin(), changed.end(), 0);
    for (std::uint64_t i = count; i > 1; --i) std::swap(changed[i - 1], changed[rng.next() % i]);
    changed.resize(count / 20);
    std::sort(changed.begin(), changed.end());

    std::ofstream list(root / "changed4.txt");
    Bytes bytes;
    char name[64];
    for (std::uint64_t i = 0; i < count; ++i) {
        bytes.resize(rng.between(kKiB, 64 * kKiB));
        const std::uint64_t style = rng.next() % 3;
        const std::size_t half = bytes.size() / 2;
        auto kindAt = [&](std::size_t at) {
            return style == 0 || (style == 2 && at < half) ? Kind::Random : Kind::Text;
        };
        if (style == 2) {
            fill(bytes.data(), half, Kind::Random, rng);
            fill(bytes.data() + half, bytes.size() - half, Kind::Text, rng);
        } else {
            fill(bytes.data(), bytes.size(), kindAt(0), rng);
        }
        std::snprintf(name, sizeof name, "d%03llu/f%05llu.dat",
                      static_cast<unsigned long long>(i / 100), static_cast<unsigned long long>(i));
        if (!writeFile(root / "old4" / name, bytes)) return false;
        if (!std::binary_search(changed.begin(), changed.end(), i)) {
            if (!link(root / "old4" / name, root / "new4" / name)) return false;
            continue;
        }
        // A changed file: a stretch of up to half of it rewritten with bytes of the same kind.
        const std::size_t n = rng.between(1, std::max<std::size_t>(half, 1));
        const std::size_t at = rng.next() % (bytes.size() - n + 1);
        fill(bytes.data() + at, n, kindAt(at), rng);
        if (!writeFile(root / "new4" / name, bytes)) return false;
        list << name << '\n';
    }
    return static_cast<bool>(list);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::atoll(argv[2]) <= 0 || std::atoll(argv[3]) < 0) {
        std::fprintf(stderr, "usage: %s <folder> <archive MiB> <small files> [seed]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const std::uint64_t total = std::strtoull(argv[2], nullptr, 10) * kMiB;
    const std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    fs::create_directories(root);
    return writeArchives(root, total, seed) && writeSmallFiles(root, count, seed) ? 0 : 1;
}
