/*
 * Holds the help texts the tool prints. The tool's, init's, check's and push's help never change
 * and sit in constant character arrays. The help of add and of index is put together again at each
 * call, from the layout's categories, the paths the build leaves out, the option names and the
 * functions that name index, signature, snapshot and patch paths. So if any of those change, the
 * help shows the new places with no edit here. No state is shared between the pieces; each
 * function returns a fresh string.
 */
#include "command_usage.h"

#include "layout.h"
#include "local_path.h"
#include "patch_path.h"
#include "snapshot.h"
#include "text.h"
#include "version_index.h"
#include "build_diff.h"
#include "file_place.h"
#include "publish_guards.h"
#include "version_patches.h"

// Fixed text, since the tool-wide help names no layout path; its exit statuses (0, 1, 2) are the
// codes the commands' own help texts refer to.
const char kToolUsage[] =
    "usage: korvanth-publish COMMAND ARGUMENTS\n"
    "\n"
    "Publishes versions of the game's content on the update server's tree,\n"
    "ROOT/game_data, which the web server serves to the updater.\n"
    "\n"
    "commands:\n"
    "  init ROOT [VERSION]                   start the tree at VERSION (default 1.00)\n"
    "  add ROOT STAGING [--sign SECRET_KEY] [--patches N]\n"
    "                                        publish the next version from a staging folder\n"
    "  add ROOT BUILD --since OLD_BUILD [--sign SECRET_KEY] [--patches N]\n"
    "                                        publish what a whole new build changed\n"
    "  index ROOT [--sign SECRET_KEY]        write (and sign) the indexes and snapshots a tree lacks\n"
    "  check ROOT [--key PUBLIC_KEY]         check the tree the way the updater will read it\n"
    "  push ROOT DEST [--key PUBLIC_KEY] [--dry-run]\n"
    "                                        copy the tree to the web server's folder with rsync\n"
    "\n"
    "Run \"korvanth-publish COMMAND --help\" for each command's details.\n"
    "Exit status: 0 done, 1 refused or problems found, 2 wrong use.\n";

// Fixed text like the tool's help; the default version here is written into the string, so it must
// be kept equal by hand to whatever init really uses.
const char kInitUsage[] =
    "usage: korvanth-publish init ROOT [VERSION]\n"
    "\n"
    "Creates ROOT/game_data and its actual_version.txt holding VERSION with two\n"
    "decimals (default 1.00): the version installations start from. Refuses when\n"
    "ROOT/game_data already exists.\n";

// Built from the layout, so that the help shows the places the updater uses.
std::string describe_add_usage() {
  // The head of the text; one line per category's places is appended after it, then the rest of
  // the text, which refers to those places and to the roots gathered below.
  std::string usage =
      "usage: korvanth-publish add ROOT STAGING [--sign SECRET_KEY] [--patches N] [OVERRIDES]\n"
      "       korvanth-publish add ROOT BUILD --since OLD_BUILD [--sign SECRET_KEY] [--patches N]\n"
      "                            [OVERRIDES]\n"
      "\n"
      "Publishes the version after the current one (current + 0.01) from STAGING,\n"
      "a folder laid out like the installation:\n";
  // Each category's entry root once, comma-separated, for the refusal paragraph that names the
  // folders where unknown files are rejected.
  std::string roots;
  // Categories come in list_categories order, so both the places lines and the roots list follow
  // that order.
  for (const category_info& category : list_categories()) {
    // Files of the others category may go anywhere, so they have no pattern to show; the fixed
    // "any other file" line after the loop covers them.
    if (category.id == category_id::others) continue;
    usage += "  " + describe_places(category) + "\n";
    // A category whose file has a fixed place (an empty root) still gets its places line above,
    // but adds nothing to the roots list.
    std::string root = get_entry_root(category);
    if (root.empty()) continue;
    // Turns the installation's way of writing a root into the operator's: "..\\Songs" loses its
    // first three characters, the climb, then its backslashes become slashes and a slash is added,
    // giving "Songs/".
    root = replace(root.substr(3), "\\", "/") + "/";
    // The nonstop and oni categories share "..\\Courses", so the second of them finds "Courses/"
    // already in the list and adds nothing.
    if (roots.find(root) == std::string::npos) roots += (roots.empty() ? "" : ", ") + root;
  }
  // The paths both builds of --since leave out, comma-separated, quoted in the paragraph that
  // explains them.
  std::string left_out;
  for (const std::string& path : list_build_left_out())
    left_out += (left_out.empty() ? "" : ", ") + path;
  // The examples call the path functions with 102, which the text itself labels as version 1.02,
  // so the help shows real index, snapshot and signature names. The patch size is
  // kPatchMinimumBytes divided by 1024 in integer arithmetic, so a threshold that is not a whole
  // number of KiB prints rounded down. get_patch_path is given the words PATH and SHA256 in place
  // of real values, so the help shows the shape of a patch's name.
  usage +=
      "  any other file, installed at the same place (e.g. Data/readme.txt)\n"
      "\n"
      "With --since, BUILD and OLD_BUILD are two whole builds of the game laid out\n"
      "the same way, the new one and the one players have; the version brings\n"
      "exactly BUILD's files that are new or whose bytes changed, each placed as\n"
      "from a staging folder. Files only OLD_BUILD has are named in a warning:\n"
      "players keep them, since an update cannot remove a file. Left out of both\n"
      "builds: " + left_out + " (the installed version record and the\n"
      "updater's folder, which ships from a staging folder).\n"
      "\n"
      "Before it writes, add prints what the version brings, by category, with\n"
      "its files and bytes. The version appears whole: its folder is filled under\n"
      "a temporary name, its index is written into it (" + get_index_path(102) + "\n"
      "for 1.02: the size and SHA-256 of every file of the folder) and its snapshot\n"
      "(" + get_snapshot_path(102) + ": every file an installation at that version\n"
      "holds, with the version that wrote it last), and with --sign minisign signs\n"
      "both there (\"minisign -S -s SECRET_KEY\", which asks for the key's password\n"
      "itself); then the folder is renamed into place, and only then is\n"
      "actual_version.txt replaced.\n"
      "\n"
      "Binary patches go into the folder before its index, which lists them, so\n"
      "that the signature covers them: for each file of at least " +
      std::to_string(kPatchMinimumBytes / 1024) + " KiB whose\n"
      "installation path an earlier version wrote, one from each of the last N\n"
      "distinct earlier copies of it (" + std::string(kPatchesOption) + " N, default " +
      std::to_string(kDefaultPatchBases) + ", 0 for none), as\n"
      "" + get_patch_path({"PATH", "SHA256"}) + " in the folder (SHA256: the earlier\n"
      "copy's), kept only where it is smaller than half the file. An earlier copy\n"
      "whose bytes differ from its version's index is passed over with a warning.\n"
      "\n"
      "Refuses, writing nothing: a staging folder with nothing to publish, or one\n"
      "whose every file the current version installs as it is already; a BUILD\n"
      "that changed nothing since OLD_BUILD; files in " + roots + "\n"
      "that are none of the above; a top folder whose name is a category's folder\n"
      "misspelt (Song, songs, CDTitle, Themse); names the updater cannot carry\n"
      "(control characters, separators, %, #, ?, characters Windows cannot store,\n"
      "a trailing dot or space, device names such as CON, NUL.txt or COM1); a\n"
      "version folder that already exists; a secret key that cannot be read, and\n"
      "a signing that fails (minisign missing, a wrong key or password).\n"
      "\n"
      "OVERRIDES, for a tree whose latest version is signed:\n"
      "  " + std::string(kUnsignedOption) +
      "   publish without --sign all the same; players whose updater\n"
      "               has the public key built in stop at such a version\n"
      "  " + std::string(kNewKeyOption) +
      "    sign with a key other than the one that signed the latest\n"
      "               version; give it only once every player has an updater built\n"
      "               with the new key's public half (see README.md)\n";
  return usage;
}

// Built from the index's names, so that the help shows the paths the updater asks for.
std::string describe_index_usage() {
  // Built at each call from get_index_path, get_signature_path, get_snapshot_path and
  // get_snapshot_signature_path with the same 1.02 example, so the names shown are the ones the
  // updater asks for.
  return "usage: korvanth-publish index ROOT [--sign SECRET_KEY]\n"
         "\n"
         "Writes the index of each version folder, from the lowest present to the\n"
         "current one, that has none (" + get_index_path(102) + " for 1.02: the size and\n"
         "SHA-256 of every file of the folder), for trees published before add wrote\n"
         "indexes or made by hand. Each index is written in one rename; an index that\n"
         "is there is left as it is.\n"
         "\n"
         "With --sign, minisign signs each index written (" + get_signature_path(102) + "),\n"
         "and each index already there without a signature once it matches its\n"
         "folder exactly; one that does not is reported and left unsigned, since a\n"
         "signature vouches for it. minisign runs once for all and asks for the key's\n"
         "password itself; if it fails, nothing is written. A signature that is there\n"
         "is never replaced.\n"
         "\n"
         "Then writes, the same way, the snapshot each version folder lacks\n"
         "(" + get_snapshot_path(102) + ": every file an installation at that version\n"
         "holds, with the version that wrote it last), computed from the manifests\n"
         "and files of every version folder, and with --sign signs it\n"
         "(" + get_snapshot_signature_path(102) + ") in a second run of minisign.\n"
         "\n"
         "Prints a line for each file written, then the counts; exits 1 when\n"
         "something could not be indexed or signed.\n";
}

// Fixed text; it names no generated path, so it does not need building.
const char kCheckUsage[] =
    "usage: korvanth-publish check ROOT [--key PUBLIC_KEY]\n"
    "\n"
    "Checks ROOT/game_data: the current version, every version folder from the\n"
    "lowest present to the current one, every manifest's format and names, a\n"
    "file readable by the web server for every entry a manifest names, and every\n"
    "index against its folder: its version line, every file listed, nothing\n"
    "listed that is missing, sizes and SHA-256s. With --key (a minisign .pub\n"
    "file), every version folder must also have an index and a signature of it\n"
    "by that key, as an updater built with that key requires. Every patch an\n"
    "index lists is applied to its base, the copy with its SHA-256 of the same\n"
    "installation path in an earlier version folder, and must remake the file\n"
    "as the index lists it. Prints one \"PATH: problem\" line for each problem\n"
    "and exits 1, or prints \"ok\" and exits 0.\n";

// Fixed text; the DEST examples are placeholders for the three forms rsync accepts, not paths the
// tool itself uses.
const char kPushUsage[] =
    "usage: korvanth-publish push ROOT DEST [--key PUBLIC_KEY] [--dry-run]\n"
    "\n"
    "Copies ROOT/game_data into DEST with rsync, in an order in which no player\n"
    "meets a version half copied: first every file but actual_version.txt, each\n"
    "put in place whole once all have arrived (rsync --delay-updates), and only\n"
    "once that has succeeded actual_version.txt, which makes the new version\n"
    "current. A file DEST holds already with the same size and time is not\n"
    "copied again; nothing on DEST is ever deleted. Files arrive readable by\n"
    "everyone, the web server included, whatever their modes in ROOT.\n"
    "\n"
    "DEST is the folder that holds (or will hold) game_data, and must exist:\n"
    "  /srv/korvanth                      a local folder, e.g. a mounted web root\n"
    "  HOST:/srv/korvanth                 over ssh\n"
    "  rsync://HOST[:PORT]/MODULE/PATH    an rsync daemon\n"
    "\n"
    "Refuses, changing nothing on DEST: a ROOT in which check (with --key when\n"
    "given) finds problems, and a DEST whose actual_version.txt is ahead of\n"
    "ROOT's, since a stale copy of the tree must never take players back (an\n"
    "equal version is pushed).\n"
    "\n"
    "Prints the files and bytes copied into each version folder and of each\n"
    "other file, then DEST's current version; on a local DEST it then checks\n"
    "DEST as check does and prints its problems. --dry-run prints what would be\n"
    "copied and changes nothing.\n";
