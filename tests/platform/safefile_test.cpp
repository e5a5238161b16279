// The one way files are written: a new file beside the target, made with O_EXCL, renamed over
// the target when complete.

#include "platform/safefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/file_size_limit.h"
#include "common/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class TSafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = vistrel_test::MakeTempFolder("vistrel-safefile-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // Every entry of the folder, hidden ones included, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t Mode(const std::string& path) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
  }
  static mode_t Umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
  }

  fs::path folder_;
};

// The new file is a hidden one beside the target, made by this call (never an existing file)
// and only as readable as its final mode; until the commit the target keeps its bytes.
TEST_F(TSafeFile, TheNewFileIsMadeBesideTheTargetAndRenamedOverItWhenComplete) {
  const std::string target = Path("out.png");
  Write(target, "old bytes");
  TFileReplacement file(target);
  ASSERT_TRUE(file.Ok()) << file.Reason();
  EXPECT_EQ(fs::path(file.TempName()).parent_path(), folder_);
  const std::string tempName = fs::path(file.TempName()).filename();
  EXPECT_TRUE(tempName.starts_with(".out.png.")) << tempName;
  EXPECT_TRUE(tempName.ends_with(".tmp")) << tempName;
  EXPECT_TRUE(file.Write("new ", 4));
  EXPECT_TRUE(file.Write("bytes", 5));
  EXPECT_EQ(Read(target), "old bytes");
  EXPECT_EQ(Entries(), (std::vector<std::string>{tempName, "out.png"}));
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(Read(target), "new bytes");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.png"});
  EXPECT_EQ(file.Error(), 0);
  EXPECT_TRUE(file.TempName().empty());
}

// Permissions: a new file gets what the umask leaves of 0666, a replaced one its own
// permission bits and never the set-user-ID, set-group-ID or sticky bits; a link at the target
// is no file of ours and gives the new file's mode.
TEST_F(TSafeFile, ANewFileTakesTheUmaskAReplacedOneOnlyItsPermissionBits) {
  struct TCase {
    mode_t before;  // 0: nothing there
    mode_t after;
  };
  const TCase cases[] = {{0, 0666 & ~Umask()}, {0600, 0600},  {0644, 0644},  {0666, 0666},
                         {04755, 0755},        {02750, 0750}, {07777, 0777}, {01644, 0644}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    const std::string target = Path("mode");
    fs::remove(target);
    if (c.before != 0) {
      Write(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    }
    TFileReplacement file(target, TFileReplacement::TLock::None);
    ASSERT_TRUE(file.Ok()) << file.Reason();
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit()) << file.Reason();
    EXPECT_EQ(Mode(target), c.after) << std::oct << Mode(target);
    EXPECT_EQ(Read(target), "new");
  }
}

// A symbolic link at the target is replaced by the file, never written through: what it points
// to keeps its bytes, be it a file or a name that does not exist yet.
TEST_F(TSafeFile, ALinkAtTheTargetIsReplacedNeverFollowed) {
  const std::string pointed = Path("pointed"), dangling = Path("nowhere");
  Write(pointed, "not yours");
  for (const std::string& to : {pointed, dangling}) {
    for (TFileReplacement::TLock lock :
         {TFileReplacement::TLock::Exclusive, TFileReplacement::TLock::None}) {
      SCOPED_TRACE(to);
      const std::string link = Path("link");
      fs::remove(link);
      fs::create_symlink(to, link);
      TFileReplacement file(link, lock);
      ASSERT_TRUE(file.Ok()) << file.Reason();
      ASSERT_TRUE(file.Write("mine", 4));
      ASSERT_TRUE(file.Commit()) << file.Reason();
      EXPECT_FALSE(fs::is_symlink(link));
      EXPECT_EQ(Read(link), "mine");
      EXPECT_EQ(Mode(link), 0666 & ~Umask());
      EXPECT_EQ(Read(pointed), "not yours");
      EXPECT_FALSE(fs::exists(dangling));
    }
  }
}

// A failure at any step leaves the target as it was and nothing beside it, and says why.
TEST_F(TSafeFile, AFailureLeavesTheOldFileAndNoTemporary) {
  const std::string target = Path("kept");
  Write(target, "old bytes");
  {
    // The disk fills up midway.
    TFileReplacement file(target);
    ASSERT_TRUE(file.Ok());
    {
      TFileSizeLimit limit(4);
      ASSERT_TRUE(limit.Ok());
      EXPECT_FALSE(file.Write("new bytes", 9));
    }
    EXPECT_EQ(file.Error(), EFBIG);
    EXPECT_EQ(file.Reason(), "File too large");
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(Read(target), "old bytes");
  EXPECT_EQ(Entries(), std::vector<std::string>{"kept"});
  {
    // A failure met outside the helper, and a replacement dropped without a commit.
    TFileReplacement failed(target);
    ASSERT_TRUE(failed.Write("new", 3));
    failed.Fail(EIO);
    EXPECT_FALSE(failed.Commit());
    TFileReplacement dropped(target);
    ASSERT_TRUE(dropped.Write("new", 3));
  }
  EXPECT_EQ(Read(target), "old bytes");
  EXPECT_EQ(Entries(), std::vector<std::string>{"kept"});

  // Names that cannot take a file: nothing is made, and the reason is the system's.
  fs::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::pair<std::string, std::string> refused[] = {
      {Path("missing/x"), "No such file or directory"},
      {Path("folder"), "Is a directory"},
      {Path("folder/"), "Is a directory"},
      {Path("pipe"), "it is not a regular file"},
      {Path("kept/x"), "Not a directory"}};
  for (const auto& [name, reason] : refused) {
    TFileReplacement file(name);
    EXPECT_FALSE(file.Ok()) << name;
    EXPECT_EQ(file.Reason(), reason) << name;
    EXPECT_FALSE(file.Write("x", 1)) << name;
    EXPECT_FALSE(file.Commit()) << name;
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "kept", "pipe"}));
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

// A second writer of a file being replaced is refused while the first holds it; without the
// lock both may go on, and the last one to finish wins whole.
TEST_F(TSafeFile, AFileBeingReplacedIsNotSharedWithASecondWriter) {
  const std::string target = Path("shared");
  Write(target, "old");
  TFileReplacement first(target);
  ASSERT_TRUE(first.Ok());
  TFileReplacement second(target);
  EXPECT_FALSE(second.Ok());
  EXPECT_EQ(second.Reason(), "it is being written by another save");
  TFileReplacement unlocked(target, TFileReplacement::TLock::None);
  EXPECT_TRUE(unlocked.Ok());
  ASSERT_TRUE(first.Write("first", 5));
  ASSERT_TRUE(unlocked.Write("unlocked", 8));
  EXPECT_TRUE(first.Commit());
  EXPECT_TRUE(unlocked.Commit());
  EXPECT_EQ(Read(target), "unlocked");
  // Once the first is done, the name is free for the next save.
  TFileReplacement third(target);
  EXPECT_TRUE(third.Ok()) << third.Reason();
}

TEST_F(TSafeFile, WholeContentsReplaceTheFileOrLeaveIt) {
  const std::string target = Path("settings");
  EXPECT_EQ(ReplaceFileContents(target, "first"), 0);
  EXPECT_EQ(Read(target), "first");
  EXPECT_EQ(ReplaceFileContents(target, ""), 0);
  EXPECT_EQ(Read(target), "");
  std::string reason;
  EXPECT_EQ(ReplaceFileContents(Path("missing/settings"), "x", &reason), ENOENT);
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings"});
}

// Unique files are new entries every time; from many threads at once every one gets a name of
// its own.
TEST_F(TSafeFile, UniqueFilesAreNewEntriesEvenFromManyThreads) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name;
        const int fd = CreateUniqueFile(Path("u-"), ".tmp", 0600, name);
        if (fd < 0) return;
        ::close(fd);
        names[t].push_back(name);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : names) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& name : all) {
    EXPECT_TRUE(fs::path(name).filename().string().starts_with("u-")) << name;
    EXPECT_EQ(Mode(name), 0600 & ~Umask()) << name;
  }

  std::string name;
  errno = 0;
  EXPECT_EQ(CreateUniqueFile(Path("missing/u-"), ".tmp", 0600, name), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
