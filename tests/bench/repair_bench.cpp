// The check and repair of a client against the tools a player would otherwise use: the full check
// (every recorded file digested) against `find -type f -print0 | xargs -0 -P2 -n 100 md5sum` over
// the same files, the quick check at start (size and time only), and the bytes nginx sends to repair
// a client with files damaged and deleted (type 0 files and archive members) and a clean one.
//
//   repair_bench [--files N] [--size-mib M] [--rounds R] [--dir D]
//   repair_bench --full            20,000 files, 5 GiB (writes about 10 GiB to --dir)
// The defaults (20,000 files, 64 MiB) keep a run short; the test runs it smaller still.
#include "../e2e/NginxServer.h"
#include "../launcher_core/CoreTestSupport.h"

#include "ClientFiles.h"
#include "CurlFetcher.h"
#include "Repair.h"
#include "util/Md5.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Bytes no two files share, cheaply: a xorshift stream seeded by the file's number.
std::string Content(std::uint64_t seed, std::size_t size)
{
    // Each step of the xorshift state fills the next 8 bytes. The +1 keeps seed 0 from starting at
    // state 0, which xorshift would never leave.
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last step copies only what is left: for size 10, i = 0 copies 8 bytes and i = 8
        // copies 2.
        std::memcpy(bytes.data() + i, &x, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

bool Write(const std::string& path, const std::string& bytes)
{
    // Missing parent folders are created first. The result tells whether the stream is still good
    // after the write, and every caller exits with 1 on false.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Takes the upper middle for an even count (4 values give index 2), and 0 for none.
    return values.empty() ? 0 : values[values.size() / 2];
}

// Stands in for the user interface: every reported line is kept, every consent question is
// answered yes, and count gives how many kept lines start with prefix.
class Lines : public LauncherUi {
public:
    std::vector<std::string> lines;
    void reportLine(const std::string& line) override { lines.push_back(line); }
    bool askConsent(const std::string&) override { return true; }
    std::size_t count(const std::string& prefix) const
    {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// Sums the response byte counts of the access log lines from index from onward, so a caller can
// measure one run by noting the log's size before it.
std::uint64_t BodyBytes(const NginxServer& nginx, qsizetype from)
{
    std::uint64_t total = 0;
    const QStringList log = nginx.accessLog();
    for (qsizetype i = from; i < log.size(); ++i) {
        // ... "GET /path HTTP/1.1" 200 12345 "-" ...
        const QString& line = log[i];
        // Skips to the quote that closes the request, then splits the rest: for "GET /a HTTP/1.1"
        // 200 12345 "-" the fields are 200, 12345, and so on, and 12345 is added. A field that is
        // not a number adds 0.
        const QStringList after = line.mid(line.indexOf('"', line.indexOf('"') + 1) + 1).trimmed().split(' ');
        if (after.size() >= 2) total += after[1].toULongLong();
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::size_t files = 20000;
    std::uint64_t sizeMiB = 64;
    int rounds = 3;
    std::string dir = (fs::temp_directory_path() / "repair_bench").string();
    // An option whose value is missing is ignored; --files is raised to at least 20, and
    // --size-mib and --rounds to at least 1. A value that is not a number makes std::stoul or its
    // kin throw.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool value = i + 1 < argc;
        if (option == "--full") {
            files = 20000;
            sizeMiB = 5120;
        } else if (option == "--files" && value) files = std::max<std::size_t>(20, std::stoul(argv[++i]));
        else if (option == "--size-mib" && value) sizeMiB = std::max<std::uint64_t>(1, std::stoull(argv[++i]));
        else if (option == "--rounds" && value) rounds = std::max(1, std::stoi(argv[++i]));
        else if (option == "--dir" && value) dir = argv[++i];
    }
    // Starts from an empty folder, so files left by an earlier run are neither checked nor served.
    fs::remove_all(dir);
    const std::string web = dir + "/web", client = dir + "/client";
    fs::create_directories(client);
    // Every file gets the same size, rounded down. The defaults give 67,108,864 / 20,000 = 3,355
    // bytes, so the total falls slightly short of the MiB asked for.
    const std::size_t fileSize = static_cast<std::size_t>((sizeMiB << 20) / files);
    std::printf("preparing %zu files of %zu bytes (%llu MiB) in %s\n", files, fileSize, static_cast<unsigned long long>(sizeMiB), dir.c_str());

    NginxServer nginx(QString::fromStdString(web));
    fs::create_directories(web);
    QString error;
    if (!nginx.start(error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }
    // The first files are the members of two archives; every other file is a type 0 entry, 500
    // to a folder.
    const std::size_t members = std::min<std::size_t>(200, files / 10);
    std::vector<PatchEntry> list;
    std::map<std::string, ClientFile> record;
    std::map<std::string, std::uint64_t> entrySize;   // what fetching each entry costs
    std::vector<std::string> paths(files);
    std::vector<std::vector<ZipItem>> archives(2);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string bytes = Content(i, fileSize);
        const bool member = i < members;
        // Type 0 files fall into folders by number, so file 1234 lands in Data/d2.
        const std::string folder = member ? "Data/a" + std::to_string(i % 2) : "Data/d" + std::to_string(i / 500);
        const std::string name = "f" + std::to_string(i) + ".dat";
        paths[i] = folder + "/" + name;
        if (!Write(client + "/" + paths[i], bytes)) return 1;
        const auto state = QuickStateOf(client, paths[i]);
        // The record holds each file's digest and size, and the modification time read back after
        // writing, or 0 when it cannot be read.
        ClientFile f{paths[i], Md5Hex(bytes), bytes.size(), state ? state->mtime : 0, {}, {}};
        if (member) {
            archives[i % 2].push_back(ZipItem{name, bytes, false});
            // A member is not served on its own; its entry digest is filled in below, once its
            // archive's bytes are known.
            f.entryPath = folder + "/pack.zip";
        } else {
            if (!Write(web + "/" + paths[i], bytes)) return 1;
            list.push_back(PatchEntry{0, folder + "/", name, f.md5, nginx.url(QString::fromStdString(paths[i])).toStdString()});
            f.entryMd5 = f.md5;
            f.entryPath = paths[i];
            // For a type 0 file the entry is the file itself, so its entry digest and the cost of
            // fetching it are the file's own digest and size.
            entrySize[f.entryMd5] = bytes.size();
        }
        record[ClientPathKey(f.path)] = f;
    }
    for (int k = 0; k < 2; ++k) {
        const std::string zip = MakeZipBytes(archives[static_cast<std::size_t>(k)]);
        const std::string path = "Data/a" + std::to_string(k) + "/pack.zip";
        if (!Write(web + "/" + path, zip)) return 1;
        const std::string digest = Md5Hex(zip);
        list.push_back(PatchEntry{2, "Data/a" + std::to_string(k) + "/", "pack.zip", digest, nginx.url(QString::fromStdString(path)).toStdString()});
        entrySize[digest] = zip.size();
        // Only after the zip is built can its digest be given to the members whose entry path is
        // this archive.
        for (auto& [key, f] : record)
            if (f.entryPath == path) f.entryMd5 = digest;
    }
    std::set<std::string> applied;
    // Every listed digest is passed as already applied.
    for (const PatchEntry& e : list) applied.insert(e.md5);
    {
        std::string why;
        auto root = FolderHandle::Open(client, why);
        // The record is stored in the client folder before any check runs. If the folder cannot be
        // opened or the record cannot be stored, the bench ends with 1.
        if (!root || !StoreClientFiles(*root, record, why)) {
            std::fprintf(stderr, "record: %s\n", why.c_str());
            return 1;
        }
    }

    CurlFetcher fetcher;
    Lines ui;
    UpdateContext context;
    context.clientDir = client;
    context.selfPath = dir + "/launcher";
    context.fetcher = &fetcher;
    context.ui = &ui;
    context.timeoutSeconds = 30;

    // Full check against md5sum, interleaved, after one md5sum run that brings the files into the
    // page cache for both.
    const std::string md5sum = "cd '" + client + "' && find Data -type f -print0 | xargs -0 -P2 -n 100 md5sum > /dev/null";
    // This first md5sum run only brings the files into the page cache; a nonzero exit ends the
    // bench.
    if (std::system(md5sum.c_str()) != 0) return 1;
    std::vector<double> ours, theirs;
    // Each round times the check and md5sum back to back, so a change in load falls on both. A
    // check that does not count every file, or that finds damage on the untouched client, ends the
    // bench.
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        ui.lines.clear();
        const RepairRun run = CheckAndRepair(list, applied, context);
        ours.push_back(timer.nsecsElapsed() / 1e9);
        if (run.checked != static_cast<int>(files) || run.damaged != 0) {
            std::fprintf(stderr, "check: %d files checked, %d damaged\n", run.checked, run.damaged);
            return 1;
        }
        timer.restart();
        if (std::system(md5sum.c_str()) != 0) return 1;
        theirs.push_back(timer.nsecsElapsed() / 1e9);
        std::printf("round %d: full check %.3f s, md5sum -P2 %.3f s, ratio %.2f\n", r + 1, ours.back(), theirs.back(), ours.back() / theirs.back());
    }
    // The throughput figure is the MiB requested divided by the median check time.
    std::printf("full check of %zu files, %llu MiB: %.3f s against %.3f s (median), ratio %.2f, %.1f MiB/s\n", files,
        static_cast<unsigned long long>(sizeMiB), Median(ours), Median(theirs), Median(ours) / Median(theirs),
        static_cast<double>(sizeMiB) / Median(ours));

    std::vector<double> quick;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        // The untouched client must show no differing file, or the bench fails.
        const std::size_t differing = QuickCheck(client, record).size();
        quick.push_back(timer.nsecsElapsed() / 1e9);
        if (differing != 0) return 1;
    }
    std::printf("quick check of %zu files: %.3f s (median)\n", files, Median(quick));

    // 3 deleted and 5 changed: archive members among them, from both archives.
    std::vector<std::size_t> deleted = {0, members + 1, files - 1};
    std::vector<std::size_t> changed = {1, 3, members + 7, files / 2, files - 2};
    std::set<std::string> owners;
    for (std::size_t i : deleted) fs::remove(client + "/" + paths[i]);
    for (std::size_t i : changed) {
        // The in/out stream overwrites one byte in the middle, so the size stays the same and only
        // the content differs.
        std::fstream f(client + "/" + paths[i], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fileSize / 2));
        f.put('\x5a');
    }
    std::uint64_t expected = 0;
    for (std::size_t i : deleted) owners.insert(record[ClientPathKey(paths[i])].entryMd5);
    for (std::size_t i : changed) owners.insert(record[ClientPathKey(paths[i])].entryMd5);
    // The set holds each damaged entry once, so an archive is counted once however many of its
    // members are damaged. The defaults give two archives and five type 0 files, 7 entries.
    for (const std::string& o : owners) expected += entrySize[o];
    // Log lines before this index belong to earlier runs and are not counted.
    qsizetype before = nginx.accessLog().size();
    ui.lines.clear();
    const RepairRun repair = CheckAndRepair(list, applied, context);
    const std::uint64_t sent = BodyBytes(nginx, before);
    std::printf("damaged client (3 deleted, 5 changed): %d repaired of %d damaged, whole %s; nginx sent %llu bytes for the "
                "damaged entries' %zu files and archives of %llu bytes\n",
        repair.repaired, repair.damaged, repair.whole() ? "yes" : "no", static_cast<unsigned long long>(sent), owners.size(),
        static_cast<unsigned long long>(expected));
    before = nginx.accessLog().size();
    // The repair must have made the client whole, so this run is expected to find no damage.
    const RepairRun clean = CheckAndRepair(list, applied, context);
    std::printf("clean client: %d damaged, nginx sent %llu bytes\n", clean.damaged,
        static_cast<unsigned long long>(BodyBytes(nginx, before)));
    nginx.stop();
    fs::remove_all(dir);
    // Passes only when all 8 damaged files were made whole, nginx sent no more than the damaged
    // entries' size, and the later run found nothing.
    return repair.whole() && repair.damaged == 8 && sent <= expected && clean.damaged == 0 ? 0 : 1;
}
