// ROM checks, the copy into the data folder and the ROM search, on small
// iNES files written by the tests.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ui_test_rom.h"
#include "ui_test_util.h"

namespace {

const char NOT_READABLE[] = "Couldn't read that file.";
const char NOT_NES[] = "That file isn't an NES ROM (.nes).";
const char DAMAGED[] = "That ROM file looks damaged (too short).";
const char OTHER_VERSION[] =
    "This isn't the version this build was made from (Quillmoor, Europe). It can still run in "
    "compatibility mode: slower, and with cheats disabled.";
const char UNTOUCHED[] = "untouched";

// Each test gets a fresh temporary folder with the data folder moved beneath it. It also gets the
// remembered ROM path inside that data folder and the working folder at the start, so tests that
// change folder can have it put back.
class RomFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // When the data folder can't be moved the test is skipped before cwd is recorded. TearDown
        // then sees an empty cwd and does nothing.
        if (!DATA_FOLDER_MOVABLE) GTEST_SKIP() << "SDL's data folder cannot be moved here";
        base = make_temp_folder();
        ASSERT_FALSE(base.empty());
        folder = use_data_home(base + "home");
        ASSERT_NE(data_folder(), nullptr);
        remembered = folder + "quillmoor.nes";
        cwd = current_folder();
        // The search also looks next to an AppImage named by this variable, so it is cleared to
        // keep the environment running the tests out of the results. SearchOrder sets it, and
        // TearDown clears it again.
        SDL_unsetenv_unsafe("APPIMAGE");
    }
    void TearDown() override {
        // cwd is set only at the end of SetUp, so a skip or a failed assertion there leaves it
        // empty and there is nothing to restore.
        if (cwd.empty()) return;
        ASSERT_TRUE(change_folder(cwd));
        SDL_unsetenv_unsafe("APPIMAGE");
        forget_data_folder();
    }
    // Writes the bytes under base and returns the full path. The same name can be reused, and each
    // call overwrites the previous contents.
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) {
        write_file(base + name, bytes);
        return base + name;
    }
    std::string base, folder, remembered, cwd;
};

// One input file for check_rom_file, the result code it must return, and the exact text it must
// leave in the message buffer.
struct CheckCase {
    const char *what;
    std::vector<uint8_t> bytes;
    int result;
    const char *message;
};

// Takes the vector by value and returns a copy without its last `by` bytes; `by` must not exceed
// the vector's size.
std::vector<uint8_t> shorter(std::vector<uint8_t> bytes, size_t by) {
    bytes.resize(bytes.size() - by);
    return bytes;
}

// Returns a copy with one byte replaced; `at` must be inside the vector.
std::vector<uint8_t> with_byte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

TEST_F(RomFilesTest, CheckSortsFilesByWhatTheyAre) {
    // A 16-byte iNES header with the magic bytes and every bank count and flag at zero.
    std::vector<uint8_t> header16 = {'N', 'E', 'S', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // By the iNES layout, 8 PRG banks of 16384 bytes make 131072 bytes, and a trainer adds 512
    // bytes after the 16-byte header.
    std::vector<uint8_t> trainer8 = test_rom(8, 0, 0x14, 0, 9);  // 16 + 512 + 131072 bytes
    ASSERT_EQ(trainer8.size(), 16u + 512 + 131072);
    // Files too short for a header, or without the magic, are not NES files. A sound header whose
    // file is shorter than the banks it declares is damaged, and a header with no PRG banks counts
    // as damaged too. Mappers above 3 are named in the refusal. Under NES 2.0 (0x08 in byte 7),
    // the low nibble of byte 8 supplies mapper bits 8 to 11, so 0x01 there with mapper 1 gives 256
    // + 1 = 257.
    const CheckCase cases[] = {
        {"empty file", {}, ROM_UNUSABLE, NOT_NES},
        {"15 bytes", shorter(header16, 1), ROM_UNUSABLE, NOT_NES},
        {"16 bytes, no PRG banks", header16, ROM_UNUSABLE, DAMAGED},
        {"wrong magic", with_byte(test_rom(1), 3, 0x1B), ROM_UNUSABLE, NOT_NES},
        {"text file", std::vector<uint8_t>(40, 'a'), ROM_UNUSABLE, NOT_NES},
        {"good", test_rom(1), ROM_OK, UNTOUCHED},
        {"good with CHR", test_rom(1, 1), ROM_OK, UNTOUCHED},
        {"good, UxROM", test_rom(1, 0, 0x20), ROM_OK, UNTOUCHED},
        {"good, PRG cut by a byte", shorter(test_rom(1), 1), ROM_UNUSABLE, DAMAGED},
        {"good, CHR cut by a byte", shorter(test_rom(1, 1), 1), ROM_UNUSABLE, DAMAGED},
        {"other version", test_rom(1, 0, 0x10, 0, 4), ROM_OTHER_VERSION, OTHER_VERSION},
        {"two banks, other version", test_rom(2), ROM_OTHER_VERSION, OTHER_VERSION},
        {"trainer, 8 banks, exact", trainer8, ROM_OTHER_VERSION, OTHER_VERSION},
        {"trainer, 8 banks, a byte short", shorter(trainer8, 1), ROM_UNUSABLE, DAMAGED},
        {"mapper 4", test_rom(1, 0, 0x40), ROM_UNUSABLE,
         "That ROM uses mapper 4, which this build doesn't support (only mappers 0 to 3)."},
        {"mapper 17 (high nibble)", test_rom(1, 0, 0x10, 0x10), ROM_UNUSABLE,
         "That ROM uses mapper 17, which this build doesn't support (only mappers 0 to 3)."},
        {"NES 2.0, mapper 257", with_byte(test_rom(1, 0, 0x10, 0x08), 8, 0x01), ROM_UNUSABLE,
         "That ROM uses mapper 257, which this build doesn't support (only mappers 0 to 3)."},
    };
    for (const CheckCase &c : cases) {
        // Every case rewrites the same candidate.nes.
        std::string path = file("candidate.nes", c.bytes);
        char message[ROM_MESSAGE_SIZE];
        // The message is pre-filled so the cases expecting UNTOUCHED prove that check_rom_file
        // wrote no message for a usable ROM.
        std::snprintf(message, sizeof message, "%s", UNTOUCHED);
        EXPECT_EQ(check_rom_file(path.c_str(), message), c.result) << c.what;
        EXPECT_STREQ(message, c.message) << c.what;
    }
}

// A missing path and a folder both give the "couldn't read" message rather than "not an NES ROM".
TEST_F(RomFilesTest, CheckRefusesWhatIsNoRegularFile) {
    char message[ROM_MESSAGE_SIZE] = "";
    EXPECT_EQ(check_rom_file((base + "absent.nes").c_str(), message), ROM_UNUSABLE);
    EXPECT_STREQ(message, NOT_READABLE);
    ASSERT_TRUE(make_folder(base + "folder.nes"));
    // Cleared so the second call has to write the message afresh.
    message[0] = '\0';
    EXPECT_EQ(check_rom_file((base + "folder.nes").c_str(), message), ROM_UNUSABLE);
    EXPECT_STREQ(message, NOT_READABLE);
}

TEST_F(RomFilesTest, CopyReplacesTheRememberedRomThroughATemporaryFile) {
    // The older copy's contents differ from the new ROM, so the comparison below shows the file
    // was really replaced.
    write_file(remembered, test_rom(1, 0, 0x10, 0, 8));  // an older copy
    std::vector<uint8_t> good = test_rom(1, 1);
    std::string source = file("dump.nes", good);
    char message[ROM_MESSAGE_SIZE] = "";
    char *copy = copy_rom_to_data_folder(source.c_str(), message);
    ASSERT_NE(copy, nullptr) << message;
    EXPECT_EQ(std::string(copy), remembered);
    SDL_free(copy);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(read_file(remembered, &stored));
    EXPECT_EQ(stored, good);
    // The temporary file beside the remembered path must be gone after a successful copy.
    EXPECT_FALSE(file_exists(remembered + ".tmp"));
    std::vector<uint8_t> kept;
    ASSERT_TRUE(read_file(source, &kept));
    // The source file must be read only, never moved or changed.
    EXPECT_EQ(kept, good);
}

TEST_F(RomFilesTest, CopyOfTheRememberedRomItselfLeavesItAlone) {
    std::vector<uint8_t> good = test_rom(1);
    write_file(remembered, good);
    // A second name for the file, and a witness: a file renamed over the
    // remembered path would no longer be the witness's file.
    std::error_code error;
    std::filesystem::create_hard_link(remembered, base + "link.nes", error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::create_hard_link(remembered, base + "witness.nes", error);
    ASSERT_FALSE(error) << error.message();
    // The remembered path itself, a hard link to it and a spelling with "./" all name the same
    // file. Each is copied in turn.
    for (const std::string &source : {remembered, base + "link.nes", folder + "./quillmoor.nes"}) {
        char message[ROM_MESSAGE_SIZE] = "";
        char *copy = copy_rom_to_data_folder(source.c_str(), message);
        ASSERT_NE(copy, nullptr) << source << ": " << message;
        EXPECT_EQ(std::string(copy), remembered);
        SDL_free(copy);
        // equivalent compares file identity, not contents. It stays true only while the remembered
        // path still names the witness's file, so a copy written and renamed into place would make
        // it false.
        EXPECT_TRUE(std::filesystem::equivalent(base + "witness.nes", remembered, error))
            << source << " was rewritten";
    }
    std::vector<uint8_t> stored;
    ASSERT_TRUE(read_file(remembered, &stored));
    EXPECT_EQ(stored, good);
}

TEST_F(RomFilesTest, FailedCopyKeepsTheRememberedRomWhole) {
    // These contents differ from the source, so a partial or completed write over the remembered
    // copy would show in the comparison.
    std::vector<uint8_t> older = test_rom(1, 0, 0x10, 0, 8);
    write_file(remembered, older);
    std::string source = file("dump.nes", test_rom(1));
    // Each failure must return null with the prefix plus the exact reason, leave the older copy
    // byte for byte, and leave no temporary file behind.
    auto expect_failed = [&](const char *why, const std::string &reason) {
        char message[ROM_MESSAGE_SIZE] = "";
        EXPECT_EQ(copy_rom_to_data_folder(source.c_str(), message), nullptr) << why;
        EXPECT_EQ(std::string(message), "Couldn't save a copy of the ROM: " + reason) << why;
        std::vector<uint8_t> stored;
        ASSERT_TRUE(read_file(remembered, &stored));
        EXPECT_EQ(stored, older) << why;
        EXPECT_FALSE(file_exists(remembered + ".tmp")) << why;
    };
#ifndef _WIN32
    // The disk fills up part-way through the write.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // The soft limit drops to 10000 bytes, below the 16-byte header plus one 16384-byte PRG bank,
    // while the hard limit keeps its old value so the soft limit can be raised again.
    struct rlimit small = {10000, old_limit.rlim_max};
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which would end the test process. It is ignored
    // before the limit is lowered, so the write fails with an error instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // The reason names the remembered path, not the temporary file the write went to.
    expect_failed("file-size limit", "error writing " + remembered);
    // Restored in reverse order before the next case, so the rest of the run writes normally.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
#endif
    // The copy the player made read-only.
    std::filesystem::permissions(remembered, std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    expect_failed("read-only", "can't write " + remembered);
    // Write permission is given back so the fixture's files can be overwritten and removed later.
    std::filesystem::permissions(remembered, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// Files that carry the temporary file's name stay as they are, and the
// copy is made all the same.
TEST_F(RomFilesTest, CopyLeavesFilesNamedLikeItsTemporaryFileAlone) {
    // A folder holding a file, and a regular file, occupy the names the copy might give its
    // temporary file.
    ASSERT_TRUE(make_folder(remembered + ".tmp"));
    ASSERT_TRUE(make_folder(remembered + ".tmp/keep"));
    write_file(remembered + ".tmp.1", {1, 2, 3});
    std::vector<uint8_t> good = test_rom(1);
    std::string source = file("dump.nes", good);
    char message[ROM_MESSAGE_SIZE] = "";
    char *copy = copy_rom_to_data_folder(source.c_str(), message);
    ASSERT_NE(copy, nullptr) << message;
    SDL_free(copy);
    std::vector<uint8_t> stored, kept;
    ASSERT_TRUE(read_file(remembered, &stored));
    EXPECT_EQ(stored, good);
    EXPECT_TRUE(file_exists(remembered + ".tmp/keep"));
    ASSERT_TRUE(read_file(remembered + ".tmp.1", &kept));
    EXPECT_EQ(kept, std::vector<uint8_t>({1, 2, 3}));
    // No further temporary name is left behind by the successful copy.
    EXPECT_FALSE(file_exists(remembered + ".tmp.2"));
    // The inner folder is removed before the folder that holds it.
    remove_path(remembered + ".tmp/keep");
    remove_path(remembered + ".tmp");
    remove_path(remembered + ".tmp.1");
}

TEST_F(RomFilesTest, CopyOfAnUnreadableSourceFails) {
    char message[ROM_MESSAGE_SIZE] = "";
    EXPECT_EQ(copy_rom_to_data_folder((base + "absent.nes").c_str(), message), nullptr);
    // rfind at position 0 tests only that the message starts with the prefix; the reason after it
    // is not pinned.
    EXPECT_EQ(std::string(message).rfind("Couldn't save a copy of the ROM: ", 0), 0u) << message;
    // A failed read must not create the remembered copy.
    EXPECT_FALSE(file_exists(remembered));
}

TEST_F(RomFilesTest, CopyWithoutADataFolderFails) {
    // A regular file where a folder is needed keeps the data folder from being made, so
    // data_folder() returns null.
    write_text(base + "blocker", "x");
    use_data_home(base + "blocker/data");
    ASSERT_EQ(data_folder(), nullptr);
    std::string source = file("dump.nes", test_rom(1));
    char message[ROM_MESSAGE_SIZE] = "";
    EXPECT_EQ(copy_rom_to_data_folder(source.c_str(), message), nullptr);
    EXPECT_EQ(std::string(message).rfind("Couldn't save a copy of the ROM: ", 0), 0u) << message;
}

std::string found_rom() {
    char *found = find_rom();
    std::string result = found ? found : "<none>";
    SDL_free(found);
    return result;
}

// The later candidates win: the working folder's quillmoor.nes, then rom/quillmoor.nes, then the
// file beside the AppImage, and the remembered copy ahead of all of them. A candidate found
// through a relative path comes back relative.
TEST_F(RomFilesTest, SearchOrder) {
    std::string work = base + "work/";
    ASSERT_TRUE(make_folder(work));
    ASSERT_TRUE(change_folder(work));
    EXPECT_EQ(found_rom(), "<none>");

    // Candidates that are no regular files do not count.
    ASSERT_TRUE(make_folder(work + "quillmoor.nes"));
    // A folder at the remembered path does not count either.
    ASSERT_TRUE(make_folder(remembered));
    EXPECT_EQ(found_rom(), "<none>");
    ASSERT_TRUE(remove_path(work + "quillmoor.nes"));
    ASSERT_TRUE(remove_path(remembered));

    write_file(work + "quillmoor.nes", test_rom(1));
    EXPECT_EQ(found_rom(), "quillmoor.nes");
    ASSERT_TRUE(make_folder(work + "rom"));
    write_file(work + "rom/quillmoor.nes", test_rom(1));
    EXPECT_EQ(found_rom(), "rom/quillmoor.nes");

    // Next to an AppImage: the folder of its path.
    ASSERT_TRUE(make_folder(work + "apps"));
    // A relative AppImage path is resolved against the working folder, and its folder part "apps/"
    // is searched.
    SDL_setenv_unsafe("APPIMAGE", "apps/Quillmoor.AppImage", 1);
    EXPECT_EQ(found_rom(), "rom/quillmoor.nes");  // none there yet
    write_file(work + "apps/quillmoor.nes", test_rom(1));
    EXPECT_EQ(found_rom(), "apps/quillmoor.nes");
    // A value without "/" is taken as the folder.
    SDL_setenv_unsafe("APPIMAGE", "apps", 1);
    EXPECT_EQ(found_rom(), "apps/quillmoor.nes");
    // An absolute folder gives an absolute result.
    SDL_setenv_unsafe("APPIMAGE", (work + "apps/").c_str(), 1);
    EXPECT_EQ(found_rom(), work + "apps/quillmoor.nes");

    // The remembered copy comes first; its contents are not looked at.
    write_text(remembered, "not even a ROM");
    EXPECT_EQ(found_rom(), remembered);
}

#ifndef _WIN32
// What find_rom finds and why it found nothing, for a user who cannot read
// the remembered copy: the test's own user with the file's permissions
// taken away, or, when the test runs as root (who reads any file), a child
// process that becomes an unprivileged user first.
std::string search_as_a_user_who_cannot_read(const std::string &file, const std::string &base) {
    if (geteuid() != 0) {
        // With every permission removed, the file's own user can't read it. The permissions are
        // given back afterwards so the fixture can remove the file.
        std::filesystem::permissions(file, std::filesystem::perms::none);
        std::string result = found_rom();
        const char *problem = rom_search_problem();
        // " / -" stands for no problem reported, so one string carries both the result and the
        // reason.
        result += problem ? std::string(" / ") + problem : std::string(" / -");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return result;
    }
    // The folders down to the file are opened to everybody, the file to
    // its owner (root) alone.
    std::error_code e;
    // Walks up from the file and opens each parent folder to everyone, up to and including base,
    // stopping once a path is shorter than base. Failures are ignored through the error_code
    // overload.
    for (std::filesystem::path p = file; p.has_parent_path() && p.string().size() >= base.size();
         p = p.parent_path())
        std::filesystem::permissions(p.parent_path(), std::filesystem::perms::all, e);
    // Owner-only access on a root-owned file leaves the unprivileged child unable to read it.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int fds[2];
    // The pipe carries the child's result string back to the parent.
    if (pipe(fds) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The group is changed before the user, since a process that has dropped its user ID can
        // no longer change its group. Exit codes 3 and 4 tell a failed drop from a short write.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        std::string result = found_rom();
        const char *problem = rom_search_problem();
        result += problem ? std::string(" / ") + problem : std::string(" / -");
        ssize_t n = write(fds[1], result.data(), result.size());
        _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 4);
    }
    // The parent closes its write end so that read returns 0 once the child exits.
    close(fds[1]);
    std::string result;
    char buf[1024];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed child returns a string with its raw status, which can't equal any expected result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
    return result;
}

// A remembered copy that is there but cannot be read is named with the
// reason; a search that then finds another candidate uses it, and one that
// finds a readable file again says nothing.
TEST_F(RomFilesTest, SearchNamesARememberedRomThatCannotBeRead) {
    std::string work = base + "work/";
    ASSERT_TRUE(make_folder(work));
    ASSERT_TRUE(change_folder(work));
    write_file(remembered, test_rom(1));
    // Only the remembered copy exists, and it is unreadable, so nothing is found and the reason
    // includes the system's error text.
    EXPECT_EQ(search_as_a_user_who_cannot_read(remembered, base),
              "<none> / can't read the remembered ROM " + remembered + ": Permission denied");
    write_file(work + "quillmoor.nes", test_rom(1));
    // A readable candidate in the working folder is used, and no problem is reported.
    EXPECT_EQ(search_as_a_user_who_cannot_read(remembered, base), "quillmoor.nes / -");
    std::filesystem::permissions(remembered, std::filesystem::perms::owner_all);
    // With read access back, the remembered copy is found again and the earlier problem is
    // cleared.
    EXPECT_EQ(found_rom(), remembered);
    EXPECT_EQ(rom_search_problem(), nullptr);
}
#endif

}  // namespace
