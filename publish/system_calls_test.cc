/*
 * Tests the system calls with real files, links and environment in a temporary folder made fresh
 * for each test. It checks that absent and unreadable paths stay apart and that whole files and
 * their sizes come back byte for byte. It also checks that scratch folders go exactly once, that
 * walks follow the visitor's steps without entering links, and that each failing call returns
 * reason text rather than "".
 */
#include "system_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PublishSystemCalls : public testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_dir(); }
  void TearDown() override { remove_tree(root_); }

  // A link at `relative` to `target`, its parent folders made first.
  void make_link(std::string target, std::string relative) {
    fs::path link = root_ + "/" + relative;
    fs::create_directories(link.parent_path());
    // The target is stored as given, so "nowhere" dangles and a link named loop with the target
    // loop points at itself.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << relative;
  }

  std::string root_;
};

// A path that cannot be looked at must not pass for an absent one: add would
// take the place for free and check would skip what is there.
TEST_F(PublishSystemCalls, TellsAbsentFromUnreadable) {
  write_file(root_ + "/file", "x");
  make_link("nowhere", "dangling");
  make_link("loop", "loop");
  struct example {
    std::string relative;
    bool present;
    bool unreadable;
  };
  // "file/below" is merely absent, since a file has nothing below it, but "loop/below" cannot be
  // resolved at all, so only it must fail. The looping link itself is present when it is not
  // followed.
  const example examples[] = {
      {"absent", false, false},
      {"file", true, false},
      {"dangling", true, false},  // the link itself is there
      {"file/below", false, false},
      {"loop", true, false},
      {"loop/below", false, true},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.relative);
    result<bool> found = look_for_path(root_ + "/" + e.relative);
    EXPECT_EQ(found.value, e.present);
    EXPECT_EQ(found.ok(), !e.unreadable) << found.error;
    if (!found.ok()) {
      // An unreadable path's reason must carry the prefix before the system's text.
      EXPECT_EQ(found.error.rfind("cannot be read: ", 0), 0u) << found.error;
    }
  }

  // Following links: what a link to nothing leads to is absent, not unknown;
  // but it is no folder that can be told.
  EXPECT_EQ(read_status(root_ + "/dangling").value.type(), fs::file_type::not_found);
  // Following the looping link never ends, so read_status fails instead of reporting not_found.
  EXPECT_FALSE(read_status(root_ + "/loop").ok());
  EXPECT_FALSE(is_folder(root_ + "/dangling").ok());
  EXPECT_TRUE(is_folder(root_).value);
}

TEST_F(PublishSystemCalls, ReadsAWholeFileOrSaysItCannot) {
  write_file(root_ + "/empty", "");
  // The NUL byte and the \r\n check that nothing is cut short or translated.
  write_file(root_ + "/text", std::string("a\0b\r\n", 5));
  EXPECT_EQ(read_whole_file(root_ + "/empty").value, "");
  // An empty file counts as read, not as failed.
  EXPECT_TRUE(read_whole_file(root_ + "/empty").ok());
  EXPECT_EQ(read_whole_file(root_ + "/text").value, std::string("a\0b\r\n", 5));
  EXPECT_EQ(read_whole_file(root_ + "/absent").error, "cannot be read");
}

// A scratch folder goes with everything in it however its owner leaves, and
// only once: a folder handed over is the new owner's.
TEST_F(PublishSystemCalls, AScratchFolderIsRemovedWhenItGoes) {
  std::string kept;
  {
    // Leaving this block runs the destructor, which must remove the folder together with the file
    // below it.
    result<scratch_folder> scratch = make_scratch_folder("korvanth-test-scratch", "for signing");
    ASSERT_TRUE(scratch.ok()) << scratch.error;
    kept = scratch.value.path;
    EXPECT_EQ(fs::path(kept).filename().string().rfind("korvanth-test-scratch-", 0), 0u) << kept;
    write_file(kept + "/below/file.txt", "x");
    EXPECT_TRUE(path_exists(kept + "/below/file.txt"));
  }
  EXPECT_FALSE(path_exists(kept));

  result<scratch_folder> scratch = make_scratch_folder("korvanth-test-scratch", "");
  ASSERT_TRUE(scratch.ok()) << scratch.error;
  // The move leaves scratch.value empty, so owner alone removes the folder.
  scratch_folder owner = std::move(scratch.value);
  EXPECT_EQ(scratch.value.path, "");
  kept = owner.path;
  write_file(kept + "/file.txt", "x");
  EXPECT_EQ(owner.remove(), "");
  EXPECT_FALSE(path_exists(kept));
  // A second remove has nothing left and reports nothing.
  EXPECT_EQ(owner.remove(), "");
  EXPECT_EQ(remove_made(kept), "");  // nothing there: nothing to fail
}

TEST_F(PublishSystemCalls, SaysWhyThereIsNoScratchFolder) {
  const char* saved = getenv("TMPDIR");
  std::string saved_value = saved ? saved : "";
  write_file(root_ + "/a file", "x");
  // TMPDIR now names a file, so no temporary folder can be found. It is restored right after the
  // two calls, so the change touches nothing else.
  ASSERT_EQ(setenv("TMPDIR", (root_ + "/a file").c_str(), 1), 0);
  result<scratch_folder> for_signing = make_scratch_folder("korvanth-test-scratch", "for signing");
  result<scratch_folder> plain = make_scratch_folder("korvanth-test-scratch", "");
  if (saved)
    setenv("TMPDIR", saved_value.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(for_signing.error.rfind("no temporary folder for signing: ", 0), 0u)
      << for_signing.error;
  EXPECT_EQ(plain.error.rfind("no temporary folder: ", 0), 0u) << plain.error;
  // Only the file placed there remains, so neither call made a folder.
  EXPECT_EQ(list_files(root_), "a file\n");
}

// Each path once, with its place below the folder and its own type; a folder
// skipped is not entered, and a stop ends the walk.
TEST_F(PublishSystemCalls, WalksBelowAFolderAsTheVisitDirects) {
  write_file(root_ + "/a.txt", "a");
  write_file(root_ + "/sub/b.txt", "b");
  write_file(root_ + "/skipped/c.txt", "c");
  // A link to the folder sub, at the top of root_.
  make_link("sub", "link to sub");
  std::map<std::string, std::string> seen;  // relative path: depth, own type
  std::string why = walk_below(root_, [&](const walked_path& found) {
    EXPECT_EQ(found.path, root_ + "/" + found.relative);
    EXPECT_EQ(found.name, fs::path(found.path).filename().string());
    std::string type = !found.own_type.ok()                               ? found.own_type.error
                       : found.own_type.value == fs::file_type::directory ? "folder"
                       : found.own_type.value == fs::file_type::symlink   ? "link"
                                                                          : "file";
    seen[found.relative] = std::to_string(found.depth) + " " + type;
    // Only the folder named skipped gets skip_below; every other path goes on.
    return found.name == "skipped" ? walk_step::skip_below : walk_step::go_on;
  });
  EXPECT_EQ(why, "");
  // The map sorts the visits, so the system's listing order does not matter. Nothing is seen below
  // skipped, which skip_below kept out, or below the link, since links are not entered.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"a.txt", "0 file"},
                                                      {"link to sub", "0 link"},
                                                      {"skipped", "0 folder"},
                                                      {"sub", "0 folder"},
                                                      {"sub/b.txt", "1 file"}}));

  size_t visits = 0;
  // Stopping at the first visit ends the walk at once and still returns "".
  why = walk_below(root_, [&](const walked_path&) {
    ++visits;
    return walk_step::stop;
  });
  EXPECT_EQ(why, "");
  EXPECT_EQ(visits, 1u);

  // A missing folder fails when the iterator is made, before any visit.
  why = walk_below(root_ + "/absent", [&](const walked_path&) { return walk_step::go_on; });
  EXPECT_NE(why, "");
}

TEST_F(PublishSystemCalls, MakesCopiesAndRenamesSayingWhyNot) {
  std::string folder = root_ + "/new/deeper";
  EXPECT_EQ(make_folders(folder), "");
  EXPECT_EQ(make_folders(folder), "");  // there already
  write_file(root_ + "/a file", "x");
  // A file in the way of the folders makes the call fail.
  EXPECT_NE(make_folders(root_ + "/a file/below"), "");
  EXPECT_EQ(set_mode(folder, 0700), "");
  // Only the permission bits are compared, and 0700 gives the owner read, write and search.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, static_cast<fs::perms>(0700));
  EXPECT_NE(set_mode(root_ + "/absent", 0700), "");

  write_file(root_ + "/from.txt", "from");
  EXPECT_EQ(copy_new_file(root_ + "/from.txt", folder + "/to.txt"), "");
  EXPECT_EQ(read_file(folder + "/to.txt"), "from");
  EXPECT_NE(copy_new_file(root_ + "/from.txt", folder + "/to.txt"), "");  // never over a file
  EXPECT_NE(copy_new_file(root_ + "/absent", folder + "/other.txt"), "");

  EXPECT_EQ(rename_path(folder + "/to.txt", folder + "/renamed.txt"), "");
  EXPECT_EQ(read_file(folder + "/renamed.txt"), "from");
  // to.txt is gone after the rename, so renaming it again fails.
  EXPECT_NE(rename_path(folder + "/to.txt", folder + "/again.txt"), "");

  result<long long> size = read_file_size(folder + "/renamed.txt");
  // "from" is four bytes.
  EXPECT_EQ(size.value, 4);
  EXPECT_FALSE(read_file_size(folder + "/absent").ok());

  result<std::string> unique = make_unique_folder(root_ + "/.unique-XXXXXX");
  ASSERT_TRUE(unique.ok()) << unique.error;
  EXPECT_EQ(unique.value.rfind(root_ + "/.unique-", 0), 0u);
  EXPECT_TRUE(is_folder(unique.value).value);
  // mkdtemp makes no missing folders above the new one, so this fails.
  EXPECT_FALSE(make_unique_folder(root_ + "/absent/.unique-XXXXXX").ok());
}

}  // namespace
