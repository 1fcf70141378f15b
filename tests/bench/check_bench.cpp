// The server check over many entries served by nginx on this machine: an update list of N entries
// (files of --size bytes), four of them spoiled as operators spoil them (a file forgotten, one the
// server forbids, one replaced, a web page with status 200 in place of one). Prints the time, the
// rate, and whether every seeded fault was named and nothing else; exits 1 when not.
//
//   check_bench [--entries N] [--size BYTES] [--connections N] [--dir path]
//               (defaults: 200 entries of 4096 bytes, 4 connections; the figures: --entries 10000)
#include "../e2e/NginxServer.h"

#include "release/Check.h"
#include "release/PlatformFetcher.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/Md5.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Deterministic content from size and seed; the seed term shifts every byte, so Bytes(size, i + 1)
// gives entry i's file other bytes of the same length.
std::string Bytes(std::size_t size, std::size_t seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + seed * 131) >> 3);
    return bytes;
}

// Creates missing parent folders first; the result is the stream state after writing, and every
// caller here ignores it.
bool Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::size_t entries = 200, size = 4096;
    int connections = 4;
    std::string dir;
    // Options are read in pairs, so a final option with no value is skipped; a value that is not a
    // number parses as 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries")) entries = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--size")) size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--connections")) connections = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // With fewer entries the clamp still leaves four distinct spoiled indices: for 8 entries they
    // are 1, 3, 4 and 6; for 200 they are 40, 80, 120 and 160.
    if (entries < 8) entries = 8;
    // The folder is wiped before the run and again at the end, so --dir must name a folder whose
    // contents may be lost.
    const fs::path web = dir.empty() ? fs::temp_directory_path() / "check_bench" : fs::path(dir);
    std::error_code ec;
    fs::remove_all(web, ec);
    fs::create_directories(web);

    // The first location makes nginx refuse files under forbidden/; the second turns a missing
    // file under pages/ into page.html with status 200.
    NginxServer nginx(QString::fromStdString(web.string()),
        "    location /files/forbidden/ { deny all; }\n"
        "    location /files/pages/ { error_page 404 =200 /page.html; }\n");
    QString error;
    if (!nginx.start(error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }
    const auto url = [&](const std::string& path) { return nginx.url(QString::fromStdString(path)).toStdString(); };

    // Which entries are spoiled, and what the check must say of each.
    const std::map<std::size_t, EntryVerdict> seeded = {
        {entries / 5, EntryVerdict::HttpStatus}, {2 * entries / 5, EntryVerdict::HttpStatus},
        {3 * entries / 5, EntryVerdict::WrongBytes}, {4 * entries / 5, EntryVerdict::WrongBytes}};
    std::string plain;
    // Each line carries the digest of Bytes(size, i) and the URL of its served path. Entry N/5 is
    // never written, 2N/5 sits under forbidden/, 3N/5 gets other bytes, and 4N/5 is missing under
    // pages/, so the page answers in its place.
    for (std::size_t i = 0; i < entries; ++i) {
        std::string served = "files/f" + std::to_string(i) + ".dat";
        if (i == 2 * entries / 5) served = "files/forbidden/f" + std::to_string(i) + ".dat";
        if (i == 4 * entries / 5) served = "files/pages/f" + std::to_string(i) + ".dat";
        const std::string bytes = Bytes(size, i);
        if (i != entries / 5 && i != 4 * entries / 5)
            Write(web / served, i == 3 * entries / 5 ? Bytes(size, i + 1) : bytes);
        // Lines are joined by CRLF with none after the last; one trailing CRLF is added after
        // scrambling.
        if (!plain.empty()) plain += "\r\n";
        plain += MakePatchEntryLine(0, "Data/", "f" + std::to_string(i) + ".dat", Md5Hex(bytes), url(served));
    }
    Write(web / "page.html", "<!DOCTYPE html><html><head><title>Welcome</title></head></html>\n");
    Write(web / "PatchList.txt", ScrambleText(plain, ListKey()) + "\r\n");
    Write(web / "List.txt",
        ScrambleText(BuildServerListText({ServerEntry{"g", "bench", "127.0.0.1", "7000", url("n.html"), ""}}), ListKey()) + "\r\n");

    CheckSettings settings;
    settings.serverListUrl = url("List.txt");
    settings.patchListUrl = url("PatchList.txt");
    CheckOptions options;
    options.makeFetcher = MakePlatformFetcher;
    options.connections = connections;
    const CheckReport report = RunCheck(settings, options);

    std::size_t named = 0, falseReports = 0;
    for (const EntryFinding& f : report.entries) {
        // Finding indexes start at 1, loop indexes at 0: entry 40 of 200 comes back as index 41.
        const auto it = seeded.find(static_cast<std::size_t>(f.index - 1));
        // A seeded entry counts as named only with the expected verdict; any other verdict but
        // Served counts as a false report, including a seeded entry given the wrong verdict.
        if (it != seeded.end() && it->second == f.verdict) ++named;
        else if (f.verdict != EntryVerdict::Served) ++falseReports;
    }
    // Any finding about the two list files is also a false report.
    falseReports += report.lists.size();
    // Passing also needs exactly one finding per entry.
    const bool ok = report.entries.size() == entries && named == seeded.size() && falseReports == 0;
    std::printf("check over %zu entries of %zu bytes, %d connections: %.2f s, %.0f entries/s, %.1f MiB/s\n", entries, size,
        connections, report.seconds, static_cast<double>(entries) / report.seconds,
        static_cast<double>(report.bytes) / (1024.0 * 1024.0) / report.seconds);
    std::printf("seeded faults named: %zu of %zu; other findings: %zu -> %s\n", named, seeded.size(), falseReports,
        ok ? "every seeded fault named, nothing else" : "FAILED");
    if (!ok)
        for (const std::string& line : FindingLines(report)) std::printf("  %s\n", line.c_str());
    nginx.stop();
    fs::remove_all(web, ec);
    return ok ? 0 : 1;
}
