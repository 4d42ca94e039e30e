/*
 * Tests swap_into_place with moves that fail on demand, checking for each failure which moves were
 * asked, what the program's name and the aside name hold afterwards, and the error. Also tests
 * that replace_running_program keeps the old permissions where the running file is not locked, and
 * that is_running_program recognises the running file however its path is spelt.
 */
#include "program_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform.h"
#include "running_program.h"
#include "temp_dir.h"
#include "temp_names.h"

namespace {

// The moves a swap asks for, failing the ones whose number is in `failing`
// (1 for the first) and otherwise moving for real.
struct recorded_moves {
  std::vector<int> failing;
  std::vector<std::string> asked;
};

// The count is taken after the push, so the first move is number 1; a failing move touches no
// file.
move_step record(recorded_moves* moves) {
  return [moves](std::string source, std::string target) -> std::string {
    // Base names only, so the expected lists do not depend on the scratch folder's path.
    moves->asked.push_back(get_base_name(source) + " -> " + get_base_name(target));
    for (int number : moves->failing)
      if (number == static_cast<int>(moves->asked.size())) return "injected fault";
    return move_file(source, target);
  };
}

// The running program's name never names nothing: a failed second move puts
// the running file back, and a failed first one changes nothing.
TEST(ProgramSwapTest, TheProgramsNameAlwaysNamesAWholeProgram) {
  struct row {
    const char* what;
    std::vector<int> failing;
    std::vector<std::string> moves;
    // Read after the swap; "" stands for no file at that name.
    std::string program_after, aside_after;  // "" for no file
    std::string error;                       // a part of it
  };
  // A failed first move changes nothing; a failed second one is undone; when the undo fails too
  // the running file stays at the aside name and the program's name is empty.
  const std::vector<row> rows = {
      {"both moves", {}, {"updater.exe -> .updater.exe.old-Ab12Cd", "new -> updater.exe"},
       "the new program", "the running program", ""},
      {"the first move fails", {1}, {"updater.exe -> .updater.exe.old-Ab12Cd"},
       "the running program", "placeholder", "injected fault"},
      {"the second move fails", {2},
       {"updater.exe -> .updater.exe.old-Ab12Cd", "new -> updater.exe", ".updater.exe.old-Ab12Cd -> updater.exe"},
       "the running program", "", "injected fault"},
      {"the second move and its undoing fail", {2, 3},
       {"updater.exe -> .updater.exe.old-Ab12Cd", "new -> updater.exe", ".updater.exe.old-Ab12Cd -> updater.exe"},
       "", "the running program", "it stays as"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string dir = make_temp_dir();
    // The aside name is made by hand with a placeholder in it, standing where create_unique_file
    // would leave one.
    std::string program = dir + "/updater.exe", aside = dir + "/.updater.exe.old-Ab12Cd";
    write_file(program, "the running program");
    write_file(aside, "placeholder");
    write_file(dir + "/new", "the new program");
    recorded_moves moves{r.failing, {}};
    std::string error = swap_into_place(dir + "/new", program, aside, record(&moves));
    EXPECT_EQ(r.moves, moves.asked);
    EXPECT_EQ(r.error.empty(), error.empty()) << error;
    // find("") is 0, so rows expecting success pass this check and rely on the one above.
    EXPECT_NE(std::string::npos, error.find(r.error)) << error;
    EXPECT_EQ(r.program_after, path_exists(program) ? read_file(program) : "");
    EXPECT_EQ(r.aside_after, path_exists(aside) ? read_file(aside) : "");
    remove_tree(dir);
  }
}

TEST(ProgramSwapTest, ANewProgramKeepsTheRunningOnesPermissions) {
  // Where the running file is locked, replace_running_program swaps instead of copying
  // permissions.
  if (kRunningProgramIsLocked) GTEST_SKIP() << "this platform swaps the running program aside";
  std::string dir = make_temp_dir();
  write_file(dir + "/korvanth-updater", "the running program");
  ASSERT_EQ(0, chmod((dir + "/korvanth-updater").c_str(), 0750));
  write_file(dir + "/new", "the new program");
  // Different bits from the target, so keeping 0750 shows they came from the running file.
  ASSERT_EQ(0, chmod((dir + "/new").c_str(), 0644));
  EXPECT_EQ("", replace_running_program(dir + "/new", dir + "/korvanth-updater"));
  EXPECT_EQ("the new program", read_file(dir + "/korvanth-updater"));
  struct stat status {};
  ASSERT_EQ(0, stat((dir + "/korvanth-updater").c_str(), &status));
  // 07777 keeps the setuid, setgid and sticky bits too, so none may be added.
  EXPECT_EQ(0750u, status.st_mode & 07777);
  // Only the replaced file remains: no temporary or aside name beside it.
  EXPECT_EQ("korvanth-updater\n", list_files(dir));
  remove_tree(dir);
}

TEST(RunningProgramTest, KnowsItsOwnFileByIdentityNotBySpelling) {
  // Noted first, so the queries below have a running program to compare against.
  note_running_program();
  std::string program = get_running_program_path();
  ASSERT_NE("", program);
  EXPECT_TRUE(is_running_program(program));
  std::string folder = get_parent_folder(program), name = get_base_name(program);
  EXPECT_TRUE(is_running_program(folder + "/./" + name));
  // Reaches the same file through the parent folder, a path spelt differently.
  EXPECT_TRUE(is_running_program(folder + "/../" + get_base_name(folder) + "/" + name));
  EXPECT_FALSE(is_running_program(folder));
  EXPECT_FALSE(is_running_program(folder + "/no such file"));
  // Nothing in this test moved the running file.
  EXPECT_FALSE(was_running_program_replaced());
}

}  // namespace
