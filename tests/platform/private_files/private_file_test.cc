/*
 * Runs the private file calls against a real temporary directory and checks content, mode bits,
 * leftover temporary files and exact error texts. The fixture registers its root as private and
 * puts "old" in data/f; the refusal table reuses that state, with one setup step per case. The
 * plain calls take a path, while later tests hold a PrivateDirectory open and go through prepare,
 * stage and publish, where each step consumes what the one before handed out. A write names the
 * content it expects to replace, so the tests change the file or directory between steps to
 * provoke a refusal. The full-disk test needs a mount of its own and therefore runs in a child
 * process.
 */
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_persist_error.h"
#include "platform/private_files/private_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;
using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::temp_files_in;
using vurn::testing::write_file;

// Given to chown as both user and group, so that the entry no longer belongs to the user running
// the test.
constexpr unsigned kNobody = 65534;
// One text covers symbolic links, hard links, a fifo, and a regular file standing where a
// directory is needed.
const std::string kIdentity = "Private path is a reparse point, hard link or unexpected file type";
// Also the mark by which the table test recognises cases whose setup needs chown.
const std::string kOtherOwner = "Private file belongs to another Windows user";

class PrivateFileTest : public ::testing::Test {
 protected:
  // The test root stands for the data directory: a private root.
  void SetUp() override {
    // Registration has to come first: data/ gets whatever mode the umask leaves, and an existing
    // directory open to others is accepted and tightened only inside a registered root.
    ASSERT_TRUE(register_private_root(root_.path().string()));
    fs::create_directory(dir_);
    write_file(file_, "old");
  }

  // Must stay declared before dir_ and file_, whose initializers read it.
  TempDir root_;
  const std::string dir_ = root_ / "data";
  const std::string file_ = dir_ + "/f";
};

TEST_F(PrivateFileTest, WritesANewFileOwnerOnlyThroughItsMissingDirectories) {
  const std::string path = root_ / "a/b/secret";
  // std::nullopt says that no file is expected at the name; the same argument over an existing
  // file is refused.
  ASSERT_TRUE(write_private_file(path, "v1", std::nullopt));
  EXPECT_EQ(read_file(path), "v1");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a/b"), 0700u);
  EXPECT_EQ(temp_files_in(root_.path() / "a/b"), 0);
}

TEST_F(PrivateFileTest, ReplacesOnlyWhatTheCallerLastRead) {
  ::chmod(file_.c_str(), 0644);
  // The result has two layers: the outer one tells failure, the inner optional tells whether a
  // file was there.
  auto read = read_private_file_in(file_, kPrivateFileBound);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->value(), "old");
  EXPECT_EQ(mode_of(file_), 0600u);  // protection is reset on read

  // The optional from the read goes back in as the expected content, so the write succeeds only
  // while the file still holds "old".
  ASSERT_TRUE(write_private_file(file_, "new", *read));
  EXPECT_EQ(read_file(file_), "new");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(temp_files_in(dir_), 0);
}

// For a read, a missing file is a success with an empty optional, and so is a missing parent
// directory. Removal differs: there a missing parent is an error.
TEST_F(PrivateFileTest, ReadingMissingFilesCreatesNothing) {
  auto missing = read_private_file_in(dir_ + "/absent", 10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto no_dir = read_private_file_in(root_ / "nodir/sub/f", 10);
  ASSERT_TRUE(no_dir);
  EXPECT_FALSE(no_dir->has_value());
  EXPECT_FALSE(fs::exists(root_ / "nodir"));
}

TEST_F(PrivateFileTest, SizeBounds) {
  write_file(file_, "12345");
  // The bound is inclusive: five bytes pass with a bound of 5 and fail with 4.
  EXPECT_EQ(read_private_file_in(file_, 5)->value(), "12345");
  EXPECT_EQ(read_private_file_in(file_, 4).error().message(), "Private file exceeds its size bound");

  // Writing has its own inclusive limit, kPrivateFileBound. The read back asks for twice that, so
  // the caller's bound is not what limits it.
  const std::string largest(kPrivateFileBound, 'x');
  ASSERT_TRUE(write_private_file(dir_ + "/big", largest, std::nullopt));
  EXPECT_EQ(read_private_file_in(dir_ + "/big", kPrivateFileBound * 2)->value().size(),
            kPrivateFileBound);
  // One byte over the limit. The parent is missing on purpose: had the size been checked after
  // creating directories, "fresh" would exist.
  auto too_big = write_private_file(root_ / "fresh/big", largest + "x", std::nullopt);
  EXPECT_EQ(too_big.error().message(), "Private file exceeds its size bound");
  EXPECT_FALSE(fs::exists(root_ / "fresh"));  // refused before touching the disk
}

// Removal compares the content first. A file that is already gone gives the same error as one with
// other content, so a second removal is not a success.
TEST_F(PrivateFileTest, RemovesOnlyTheExpectedContent) {
  EXPECT_EQ(remove_private_file(file_, "other").error().message(),
            "Private file changed; nothing removed");
  EXPECT_EQ(read_file(file_), "old");
  ASSERT_TRUE(remove_private_file(file_, "old"));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(remove_private_file(file_, "old").error().message(),
            "Private file changed; nothing removed");
}

enum class Op { read, write, remove };

// One row of the refusal table. Setup receives the absolute test root and data directory, and
// changes the disk before the call. The error may contain "{root}", since the temporary path is
// not known when the table is built.
struct Refusal {
  const char* what;
  std::function<void(const std::string& root, const std::string& dir)> setup;
  std::string target;  // relative to the test root
  Op op;
  std::string error;
  // Used by writes only; removals pass "old" themselves. The default matches data/f, so a write
  // through data/link has the right content and can be refused only for the link.
  std::optional<std::string> expected = "old";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

// Inherits the fixture, so each row starts from a new root with "old" in data/f.
class PrivateFileRefusalTest : public PrivateFileTest,
                               public ::testing::WithParamInterface<Refusal> {};

TEST_P(PrivateFileRefusalTest, RefusesAndLeavesEverythingInPlace) {
  const Refusal& c = GetParam();
  // Giving a file to another user takes root. The skip comes before setup, whose chown would
  // otherwise fail the test.
  if (::geteuid() != 0 && c.error == kOtherOwner) GTEST_SKIP() << "needs root to chown";
  c.setup(root_.path().string(), dir_);
  const std::string target = root_ / c.target;
  // Starts as success, so an operation that no branch handled would fail the assertion below.
  Result<void> result;
  switch (c.op) {
    case Op::read: {
      // The bound of 2 makes the 3-byte data/big oversized. "old" has 3 bytes as well, so the link
      // and owner rows also show that identity and ownership are judged before size.
      auto read = read_private_file_in(target, 2);
      result = read ? Result<void>() : std::unexpected(read.error());
      break;
    }
    case Op::write:
      result = write_private_file(target, "new", c.expected);
      break;
    case Op::remove:
      result = remove_private_file(target, "old");
      break;
  }
  ASSERT_FALSE(result) << c.what;
  std::string error = c.error;  // "{root}" stands for the test's folder
  // Replaces the six characters of "{root}"; rows without the placeholder are compared as they
  // stand.
  if (const auto at = error.find("{root}"); at != std::string::npos) error.replace(at, 6, root_.path().string());
  EXPECT_EQ(result.error().message(), error) << c.what;
  // Holds for every row, whichever entry was targeted: the original content survives and no
  // temporary file stays in data/.
  EXPECT_EQ(read_file(file_), "old") << c.what;
  EXPECT_EQ(temp_files_in(dir_), 0) << c.what;
}

void no_setup(const std::string&, const std::string&) {}
// The link leads to data/f, a file that would be accepted under its own name.
void symlink_file(const std::string&, const std::string& dir) {
  ASSERT_EQ(::symlink((dir + "/f").c_str(), (dir + "/link").c_str()), 0);
}
// Here the last name, f, is a regular file; only the directory on the way to it is a link.
void symlink_parent(const std::string& root, const std::string& dir) {
  ASSERT_EQ(::symlink(dir.c_str(), (root + "/linkdir").c_str()), 0);
}
// The second name raises the link count of the file to 2, so it is refused under either name. The
// table reads and writes through f and removes through second.
void hard_link(const std::string&, const std::string& dir) {
  ASSERT_EQ(::link((dir + "/f").c_str(), (dir + "/second").c_str()), 0);
}
void foreign_file(const std::string&, const std::string& dir) {
  ASSERT_EQ(::chown((dir + "/f").c_str(), kNobody, kNobody), 0);
}
// The table then writes data/g, which does not exist, so the owner that is refused can only be the
// directory's.
void foreign_dir(const std::string&, const std::string& dir) {
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
}
// A plain blocking open of a fifo for reading waits for a writer, and none ever comes here; the
// read has to return an error rather than hang.
void fifo(const std::string&, const std::string& dir) {
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
}
void big_file(const std::string&, const std::string& dir) {
  write_file(dir + "/big", "abc");
}

// Expected when the content differs, when a file exists where none was expected, and when the
// expected file is gone.
const std::string kChanged = "Private file changed externally; reload before saving";

// Rows that leave out the last field expect "old"; "changed since read" gives "stale" and
// "expected no file" gives std::nullopt. The "not a directory" row uses the regular file data/f as
// a parent.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateFileRefusalTest,
    ::testing::Values(
        Refusal{"symlinked file, read", symlink_file, "data/link", Op::read, kIdentity},
        Refusal{"symlinked file, write", symlink_file, "data/link", Op::write, kIdentity},
        Refusal{"symlinked file, remove", symlink_file, "data/link", Op::remove, kIdentity},
        Refusal{"symlinked parent, read", symlink_parent, "linkdir/f", Op::read, kIdentity},
        Refusal{"symlinked parent, write", symlink_parent, "linkdir/f", Op::write, kIdentity},
        Refusal{"symlinked parent, remove", symlink_parent, "linkdir/f", Op::remove, kIdentity},
        Refusal{"hard link, read", hard_link, "data/f", Op::read, kIdentity},
        Refusal{"hard link, write", hard_link, "data/f", Op::write, kIdentity},
        Refusal{"hard link, remove", hard_link, "data/second", Op::remove, kIdentity},
        Refusal{"fifo, read", fifo, "data/pipe", Op::read, kIdentity},
        Refusal{"other owner, read", foreign_file, "data/f", Op::read, kOtherOwner},
        Refusal{"other owner, write", foreign_file, "data/f", Op::write, kOtherOwner},
        Refusal{"other owner, remove", foreign_file, "data/f", Op::remove, kOtherOwner},
        Refusal{"directory of other owner, write", foreign_dir, "data/g", Op::write, kOtherOwner},
        Refusal{"changed since read", no_setup, "data/f", Op::write, kChanged, "stale"},
        Refusal{"expected no file", no_setup, "data/f", Op::write, kChanged, std::nullopt},
        Refusal{"oversized file", big_file, "data/big", Op::read,
                "Private file exceeds its size bound"},
        Refusal{"not a directory", no_setup, "data/f/g", Op::write, kIdentity},
        Refusal{"missing parent, remove", no_setup, "none/f", Op::remove,
                "Private parent directory unavailable: {root}/none"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names: "hard link, read"
      // becomes "hard_link__read". Names must still differ after the replacement. The cast is
      // needed because std::isalnum is undefined for negative char values.
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// "/" has neither a parent nor a last name to work on, and writing, reading and removing all
// refuse it with one text.
TEST_F(PrivateFileTest, PathsWithoutAParentAreRefused) {
  EXPECT_EQ(write_private_file("/", "x", std::nullopt).error().message(),
            "Invalid private directory");
  EXPECT_EQ(read_private_file_in("/", 1).error().message(), "Invalid private directory");
  EXPECT_EQ(remove_private_file("/", "x").error().message(), "Invalid private directory");
}

// An expected content with no file behind it is a conflict; the write must not fall back to
// creating the file.
TEST_F(PrivateFileTest, WriteExpectingAFileThatVanishedIsRefused) {
  fs::remove(file_);
  auto result = write_private_file(file_, "new", std::string("old"));
  EXPECT_EQ(result.error().message(), kChanged);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(temp_files_in(dir_), 0);
}

TEST_F(PrivateFileTest, SwappedDirectoryIsRefusedAndNothingIsPublished) {
  // Opened before the rename, so it keeps referring to the directory that is then called "moved",
  // while dir_ names a new, empty one.
  auto held = PrivateDirectory::open(dir_);
  ASSERT_TRUE(held);
  fs::rename(dir_, root_ / "moved");
  fs::create_directory(dir_);

  // "old" still matches the file in the held directory, so the refusal can come only from the
  // directory's path leading elsewhere.
  auto result = held->write("f", "new", std::string("old"));
  ASSERT_FALSE(result);
  // The folder that no longer names the one held.
  const std::string swapped = "Private parent directory unavailable: " + dir_;
  EXPECT_EQ(result.error().message(), swapped);
  EXPECT_EQ(read_file(root_ / "moved/f"), "old");
  EXPECT_FALSE(fs::exists(dir_ + "/f"));
  EXPECT_EQ(temp_files_in(root_.path() / "moved"), 0);
  EXPECT_EQ(held->remove("f", "old").error().message(), swapped);
  EXPECT_EQ(read_file(root_ / "moved/f"), "old");
}

// A replacement in two steps: the staged content is nowhere visible until it
// is published, publication refuses as a replacement would, and a staged
// file that is not published leaves nothing behind.
TEST_F(PrivateFileTest, AStagedReplacementAppearsOnlyWhenPublishedAndNeverLingers) {
  auto held = PrivateDirectory::open(dir_);
  ASSERT_TRUE(held) << held.error().message();
  {
    // The staged content sits in a temporary file in the same directory, hence the count of 1
    // while f still reads "old".
    auto staged = held->stage("new");
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(read_file(file_), "old");
    EXPECT_EQ(temp_files_in(dir_), 1);
    ASSERT_TRUE(held->publish(std::move(*staged), "f", std::string("old")));
  }
  EXPECT_EQ(read_file(file_), "new");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(temp_files_in(dir_), 0);

  // The file changed behind the writer: refused, nothing replaced or left.
  write_file(file_, "theirs");
  // Staging succeeds although f has changed, because the expected content is compared only on
  // publication.
  auto refused_stage = held->stage("mine");
  ASSERT_TRUE(refused_stage);
  auto refused = held->publish(std::move(*refused_stage), "f", std::string("new"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), std::string(kPrivateFileChangedText));
  EXPECT_EQ(read_file(file_), "theirs");
  // Counted while refused_stage is still in scope, so the refused publication itself must have got
  // rid of the temporary file.
  EXPECT_EQ(temp_files_in(dir_), 0);

  // A new name is published only where nothing is yet.
  auto fresh = held->stage("first");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(held->publish(std::move(*fresh), "g", std::nullopt));
  EXPECT_EQ(read_file(dir_ + "/g"), "first");

  // Dropped unpublished, a staged file is removed.
  { auto dropped = held->stage("never"); ASSERT_TRUE(dropped); }
  EXPECT_EQ(temp_files_in(dir_), 0);
  EXPECT_EQ(read_file(file_), "theirs");
}

// Publishing returns a Placement: the file now at the name, to be handed to the next publication,
// and the one it replaced, still open. With a placed file given, the name must still lead to that
// very file, unchanged.
TEST_F(PrivateFileTest, APublishOverThePlacedFileChecksItAndHandsBackTheReplacedOneOpen) {
  auto held = PrivateDirectory::open(dir_);
  ASSERT_TRUE(held) << held.error().message();
  const std::string h = dir_ + "/h";
  // Stages the content and publishes it as "h", using the overload that takes the last placed file
  // when there is one. That file is moved in, so each Placement serves for one further
  // publication.
  auto publish = [&](const std::string& content, std::optional<PlacedFile> last,
                     const std::optional<std::string>& expected) -> Result<Placement> {
    auto staged = held->stage(content);
    if (!staged) return std::unexpected(staged.error());
    return last ? held->publish(std::move(*staged), "h", std::move(*last), expected)
                : held->publish(std::move(*staged), "h", expected);
  };
  auto first = publish("one", std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  // Nothing was at the name before, so there is no replaced file to hand back.
  EXPECT_FALSE(first->replaced.valid());

  auto second = publish("two", std::move(first->placed), std::string("one"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(read_file(h), "two");
  EXPECT_EQ(mode_of(h), 0600u);
  ASSERT_TRUE(second->replaced.valid());
  // Zero-filled and longer than the content, so the three bytes read end in a null character for
  // the string comparison. Reading works although the name already leads to "two".
  char old[8] = {};
  EXPECT_EQ(::pread(second->replaced.get(), old, sizeof old, 0), 3);
  EXPECT_STREQ(old, "one");

  // Changed in place behind the writer, even to the same size: refused.
  write_file(h, "tw0");
  auto in_place = publish("three", std::move(second->placed), std::string("two"));
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().message(), std::string(kPrivateFileChangedText));
  EXPECT_EQ(read_file(h), "tw0");

  // Another file put at the name, even with the expected bytes: refused.
  auto again = publish("four", std::nullopt, std::string("tw0"));
  ASSERT_TRUE(again) << again.error().message();
  write_file(dir_ + "/other", "four");
  ::chmod((dir_ + "/other").c_str(), 0600);
  // The new file has the same bytes and the same mode, 0600, as the placed one; only its identity
  // differs.
  ASSERT_EQ(::rename((dir_ + "/other").c_str(), h.c_str()), 0);
  auto moved = publish("five", std::move(again->placed), std::string("four"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), std::string(kPrivateFileChangedText));
  EXPECT_EQ(read_file(h), "four");
  EXPECT_EQ(temp_files_in(dir_), 0);
}

// Spares made ahead take later stages of any size in place of a new file;
// one whose name was taken by another file is neither written nor removed,
// and its stage makes a new file instead.
TEST_F(PrivateFileTest, SparesTakeLaterStagesUntilTheirNameLeadsElsewhere) {
  auto held = PrivateDirectory::open(dir_);
  ASSERT_TRUE(held) << held.error().message();
  // Asks for four spares made for 3 bytes each. They lie in the directory as temporary files until
  // used or dropped.
  auto spares = held->prepare(3, 4);
  ASSERT_TRUE(spares) << spares.error().message();
  ASSERT_EQ(spares->size(), 4u);
  EXPECT_EQ(temp_files_in(dir_), 4);
  EXPECT_EQ(read_file(file_), "old");

  // Follows what f holds, since each publication must name the content left by the previous round.
  std::string last = "old";
  // The contents have 3, 17 and 1 bytes against spares made for 3: an exact fit, one that must
  // grow and one that must shrink.
  for (const std::string content : {"one", "longer than three", "x"}) {
    SCOPED_TRACE(content);
    // Moves the last spare out, then drops the emptied slot. Three rounds use three of the four
    // spares, which leaves one temporary file.
    auto staged = held->stage(content, std::move(spares->back()));
    spares->pop_back();
    ASSERT_TRUE(staged) << staged.error().message();
    ASSERT_TRUE(held->publish(std::move(*staged), "f", last));
    EXPECT_EQ(read_file(file_), content);
    EXPECT_EQ(mode_of(file_), 0600u);
    last = content;
  }
  EXPECT_EQ(temp_files_in(dir_), 1);

  // The last spare's name now leads to another file.
  std::string spare_name;
  // Only one name with the temporary prefix is left at this point, so the scan finds the last
  // spare.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with(kPrivateTempPrefix)) spare_name = entry.path().string();
  }
  ASSERT_FALSE(spare_name.empty());
  write_file(root_ / "theirs", "theirs");
  // Renaming over the spare's name puts a foreign file there, while the spare object still
  // remembers the name.
  ASSERT_EQ(::rename((root_ / "theirs").c_str(), spare_name.c_str()), 0);
  auto staged = held->stage("new", std::move(spares->back()));
  spares->pop_back();
  ASSERT_TRUE(staged) << staged.error().message();
  ASSERT_TRUE(held->publish(std::move(*staged), "f", last));
  EXPECT_EQ(read_file(file_), "new");
  EXPECT_EQ(read_file(spare_name), "theirs");
  // The foreign file is left alone by the stage, so the test removes it; with its temporary prefix
  // it would spoil the count below.
  fs::remove(spare_name);

  // Another directory's spare is refused; dropped unused, spares go.
  auto other_dir = PrivateDirectory::open(dir_);
  // Opened on the same path as held, yet its spares are not interchangeable: a spare belongs to
  // the PrivateDirectory object that made it.
  ASSERT_TRUE(other_dir);
  {
    auto more = held->prepare(3, 2);
    ASSERT_TRUE(more);
    auto refused = other_dir->stage("two", std::move(more->back()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Spare file belongs to another directory");
  }
  EXPECT_EQ(temp_files_in(dir_), 0);
  EXPECT_EQ(read_file(file_), "new");
}

TEST_F(PrivateFileTest, CreatesAndTightensDirectories) {
  ::chmod(dir_.c_str(), 0755);
  // An existing directory inside the registered root is accepted and tightened from 0755 to 0700.
  ASSERT_TRUE(create_private_directory(dir_));
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(create_private_directory("/").error().message(),
            "A drive root cannot be used as private storage");
  EXPECT_EQ(create_private_directory(file_).error().message(), kIdentity);
  // The link leads to a directory that was just accepted, so it is refused for being a link.
  ASSERT_EQ(::symlink(dir_.c_str(), (root_ / "alias").c_str()), 0);
  EXPECT_EQ(create_private_directory(root_ / "alias").error().message(), kIdentity);
}

TEST_F(PrivateFileTest, LogFilesAppendOwnerOnly) {
  const std::string log = root_ / "logs/service.log";
  // The log is opened anew for each 4-byte line, so the second open must append; truncating would
  // leave only "two".
  for (const char* line : {"one\n", "two\n"}) {
    auto fd = open_private_log_file(log);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd->get(), line, 4), 4);
  }
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  EXPECT_EQ(mode_of(log), 0600u);
  ASSERT_EQ(::symlink(file_.c_str(), (root_ / "logs/link.log").c_str()), 0);
  EXPECT_EQ(open_private_log_file(root_ / "logs/link.log").error().message(), kIdentity);
  EXPECT_EQ(open_private_log_file("/").error().message(), "Invalid log directory");
}

// Mounts a small file system at `dir` in a mount namespace of the calling
// process's own (and a user namespace when it is not root); false when the
// system allows neither.
bool mount_small_tmpfs(const std::string& dir) {
  // Both ids are read before unshare: in a new user namespace without mappings, the calls report
  // the overflow id instead.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Writes the text in a single call, because the kernel accepts only one write to an id map.
    const auto put = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // For user 1000 the map reads "0 1000 1", which makes that one user appear as 0 inside.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  // Makes every mount private first, so that the new one does not propagate back to the namespace
  // the process came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("vurn-test", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
}

// The child mounts, fills and writes, then sends its outcome as text through a pipe; the
// assertions run in the parent. It leaves with _exit, so neither the TempDir destructor nor the
// rest of the test run happens twice. Exit status 77 stands for a system that allows no mount.
TEST(PrivateFullDiskTest, AWriteThatFindsNoRoomSaysTheDiskIsFull) {
  TempDir root;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // In a child, since the mount namespace is the whole process's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const std::string dir = root.path().string();
    if (!mount_small_tmpfs(dir)) ::_exit(77);
    // Fill the file system to its last byte.
    const int filler = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    // At most 16 blocks of 4096 bytes fit into 64k; the loop ends when a write fails for lack of
    // room.
    while (filler >= 0 && ::write(filler, block.data(), block.size()) > 0) {
    }
    std::string outcome = "filled";
    if (!register_private_root(dir)) {
      outcome = "root refused";
    } else if (auto written = write_private_file(dir + "/config.toml", std::string(16384, 'c'), std::nullopt)) {
      outcome = "written";
    } else {
      outcome = written.error().message();
    }
    (void)!::write(report[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string outcome;
  char buffer[256];
  // Reads until end of file, which comes only because the parent has closed its own writing end.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Checked before the outcome, which is empty when the child gave up early.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(outcome, kPrivateDiskFullText);
}

TEST(PrivateUmaskTest, MakesNewFilesOwnerOnly) {
  // The umask can be read only by setting it, so it is set to 0 and put back at once. The last
  // call both reads the new mask and restores the old one; 077 turns a requested 0666 into 0600.
  const mode_t before = ::umask(0);
  ::umask(before);
  use_private_umask();
  const mode_t now = ::umask(before);
  EXPECT_EQ(now, 077u);
}

}  // namespace
}  // namespace vurn::platform
