/*
 * Checks that InstanceLock::Take gives each folder a single holder. A second take of the same
 * folder reports Busy however its path is written, while another folder gets a Held lock of its
 * own. Dropping the holder's pointer frees the folder. On Windows the same is checked for letter
 * case, backslashes, the extended-length prefix and the short alias. Elsewhere, a symlink placed
 * at the lock file's name makes the take fail without creating its target, and a holder killed
 * with SIGKILL leaves the folder free while the lock file itself stays.
 */
#include "InstanceLock.h"

#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#endif

namespace {

// Checks the contract of every take: a non-null lock comes back exactly when the state is Held,
// and the error text is printed otherwise. The caller reads the outcome from the state it passes
// in, which each call overwrites.
std::unique_ptr<InstanceLock> Take(const std::string& dir, InstanceLock::State& state)
{
    std::string error;
    auto lock = InstanceLock::Take(dir, state, error);
    EXPECT_EQ(lock != nullptr, state == InstanceLock::State::Held) << error;
    return lock;
}

} // namespace

TEST(InstanceLock, OneLauncherPerFolderWhateverItsSpelling)
{
    TempDir dir, other;
    fs::create_directory(P(dir / "Sub"));
    InstanceLock::State state{};
    auto first = Take(dir.path(), state);
    ASSERT_EQ(state, InstanceLock::State::Held);

    // Sub exists, so "Sub/.." resolves back to dir; with the trailing "/" and "." forms this shows
    // that the lock is keyed on the folder, not on the text of its path.
    const std::string spellings[] = {dir.path(), dir.path() + "/", dir / "Sub/..", dir / "."};
    for (const std::string& spelling : spellings) {
        auto second = Take(spelling, state);
        EXPECT_EQ(state, InstanceLock::State::Busy) << spelling;
    }
    auto elsewhere = Take(other.path(), state);
    EXPECT_EQ(state, InstanceLock::State::Held) << "another folder has its own lock";

    // Dropping the unique_ptr releases the lock, so the next take of the same folder must come
    // back Held.
    first.reset();
    auto again = Take(dir.path(), state);
    EXPECT_EQ(state, InstanceLock::State::Held) << "the lock ends with its holder";
}

#ifdef _WIN32
// Windows spells one folder in more ways than its text shows: in any case, through its short
// alias (8.3 name), with the "\\?\" prefix, with either separator. The lock is the folder's, not
// its spelling's.
TEST(InstanceLock, EveryWindowsSpellingOfAFolderIsOneFolder)
{
    TempDir dir;
    InstanceLock::State state{};
    auto first = Take(dir.path(), state);
    ASSERT_EQ(state, InstanceLock::State::Held);
    const std::wstring native = P(dir.path()).make_preferred().wstring();
    // GetShortPathNameW returns the length it wrote without the terminator, or 0 on failure, so
    // the resize leaves either the alias or an empty string.
    std::wstring shortName(32768, L'\0');
    shortName.resize(GetShortPathNameW(native.c_str(), shortName.data(), static_cast<DWORD>(shortName.size())));
    const auto utf8 = [](const std::wstring& wide) {
        const std::u8string u8 = fs::path(wide).u8string();
        return std::string(u8.begin(), u8.end());
    };
    std::string upper = dir.path();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string backslashes = utf8(native);
    const std::string spellings[] = {upper, "\\\\?\\" + backslashes, backslashes + "\\.\\", backslashes + "\\"};
    for (const std::string& spelling : spellings) {
        auto second = Take(spelling, state);
        EXPECT_EQ(state, InstanceLock::State::Busy) << spelling;
    }
    // Short aliases exist only where the volume makes them (Wine makes them for every long name).
    ASSERT_FALSE(shortName.empty()) << "error " << GetLastError();
    // Where the volume makes no 8.3 names, GetShortPathNameW hands back the long path unchanged,
    // so there is no second spelling to try.
    if (shortName == native) GTEST_SKIP() << "this volume gives " << dir.path() << " no short alias";
    auto second = Take(utf8(shortName), state);
    EXPECT_EQ(state, InstanceLock::State::Busy) << utf8(shortName);
}
#else
TEST(InstanceLock, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    TempDir dir, outside;
    // The link points at a file that does not exist in another folder; had the take followed it,
    // "planted" would now exist there.
    fs::create_symlink(P(outside / "planted"), P(dir / kInstanceLockName));
    InstanceLock::State state{};
    auto lock = Take(dir.path(), state);
    EXPECT_EQ(state, InstanceLock::State::Failed);
    EXPECT_FALSE(fs::exists(P(outside / "planted")));
}

TEST(InstanceLock, AKilledHolderReleasesTheFolder)
{
    TempDir dir;
    int ready[2];
    // The child reports its take through the pipe, so the parent tests the folder only after the
    // child holds it.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock::State state{};
        std::string error;
        auto lock = InstanceLock::Take(dir.path(), state, error);
        const char held = state == InstanceLock::State::Held ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        // pause keeps the child, and its lock, alive until SIGKILL. The lock's destructor never
        // runs, so only the process ending can free the folder.
        pause();
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(held, 'y');

    InstanceLock::State state{};
    auto busy = Take(dir.path(), state);
    EXPECT_EQ(state, InstanceLock::State::Busy);

    kill(child, SIGKILL);
    // Reaping the child makes sure the kill has taken effect before the folder is taken again.
    waitpid(child, nullptr, 0);
    auto after = Take(dir.path(), state);
    EXPECT_EQ(state, InstanceLock::State::Held);
    EXPECT_TRUE(fs::is_regular_file(P(dir / kInstanceLockName))) << "the lock file stays; only its lock ends";
}
#endif
