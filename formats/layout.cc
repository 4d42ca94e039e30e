/*
 * Holds the fixed layout of the update server and of the installation: the seven categories, with
 * their manifests, file kinds and messages. It turns a category, a version and a manifest entry
 * into a manifest URL, a server file path, a local file and the folders to make. Server paths use
 * the version's folder text and "/". Local paths use ".." and backslashes, which local_path maps
 * later. get_file_url escapes its path; get_manifest_url does not.
 */
#include "layout.h"

#include <cstdio>

#include "text.h"

const char kVersionRecordPath[] = "..\\Data\\data_version.bin";
const char kVersionFileName[] = "actual_version.txt";

std::string get_signature_beside(std::string path) { return path + ".minisig"; }

namespace {

// Suffixes fetched for each song or course in this order; each is appended to the entry's name, so
// "-bg.png" gives "NAME-bg.png".
const std::vector<std::string> kSongKinds = {".mp3", ".png", "-bg.png", ".kv", ".ogg"};
const std::vector<std::string> kCourseKinds = {".crs", ".png", "-card.png", "-desc.png"};

category_messages list_messages(std::string what, std::string downloading_what) {
  // The four texts fill category_messages in order: looking, downloading, done, nothing new.
  return {"\nLooking for new " + what + "!\n",
          "\nDownloading new " + downloading_what + ", please wait...\n",
          "\nNew " + what + " added:\n\n",
          "\nNo new " + what + " in this update.\n\n"};
}

}  // namespace

std::vector<category_info> list_categories() {
  // This list's order is the order a version applies its categories. The others category has a
  // single empty kind, so each of its entries is fetched once, under its own name.
  return {
      {category_id::songs, "get_songs", "_songs.txt", manifest_kind::pair_list, kSongKinds, "",
       true, list_messages("songs", "songs")},
      {category_id::nonstops, "get_nonstops", "_nonstops.txt", manifest_kind::name_list,
       kCourseKinds, "", true, list_messages("nonstops", "nonstops")},
      {category_id::onis, "get_onis", "_onis.txt", manifest_kind::name_list, kCourseKinds, "",
       true, list_messages("onis", "onis")},
      {category_id::cdtitles, "get_cdtitles", "_cdtitles.txt", manifest_kind::name_list,
       {".png"}, "", true, list_messages("CDTitles", "CDTitles")},
      {category_id::metrics, "get_metrics", "_metrics.txt", manifest_kind::flag, {".ini"},
       "metrics", false,
       {"\nLooking for new metrics!\n", "\nDownloading new metrics, please wait...\n",
        "\nNew metrics added!\n\n", "\nNo new metrics in this update.\n\n"}},
      {category_id::ejecutable, "get_ejecutable", "_ejecutable.txt", manifest_kind::flag,
       {".exe"}, "Korvanth", false,
       {"\nLooking for new executable!\n", "\nDownloading new executable, please wait...\n",
        "\nNew executable installed!\n\n", "\nNo new executable in this update.\n\n"}},
      {category_id::others, "get_others", "_others.txt", manifest_kind::pair_list, {""}, "",
       false,
       {"\nLooking for other files!\n", "\nDownloading new files, please wait...\n",
        "\nNew files added!\n\n", "\nNo new files in this update.\n\n"}},
  };
}

category_info describe_category(category_id id) {
  for (const category_info& category : list_categories())
    if (category.id == id) return category;
  // Every id is in the list, so the fallback to the first category, songs, is reached only for a
  // value outside the enum.
  return list_categories().front();
}

std::string get_server_base(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + "/game_data/";
}

std::string get_manifest_path(category_info category, long long hundredths) {
  // The version's folder and its manifests share the same to_str text, so get_manifest_url puts
  // each manifest inside its version's folder.
  return to_str(hundredths) + category.manifest_suffix;
}

std::string get_manifest_url(std::string server_base, category_info category,
                             long long hundredths) {
  return server_base + to_str(hundredths) + "/" + get_manifest_path(category, hundredths);
}

std::string get_server_file_path(category_info category, manifest_entry entry, std::string kind) {
  switch (category.id) {
    // On the server a song lives in a folder of its own name with no pack; the pack in `second` is
    // used only on the local side.
    case category_id::songs: return "/Songs/" + entry.name + "/" + entry.name + kind;
    case category_id::nonstops: return "/Courses/nonstop/" + entry.name + kind;
    case category_id::onis: return "/Courses/oni/" + entry.name + kind;
    case category_id::cdtitles: return "/CDTitles/" + entry.name + kind;
    case category_id::metrics:
    // Flag categories ignore the entry and fetch their one fixed name plus the kind, e.g.
    // "/metrics.ini".
    case category_id::ejecutable: return "/" + category.fixed_name + kind;
    // Other files ignore `kind`; their server path is the entry name alone.
    case category_id::others: return "/others_files/" + entry.name;
  }
  return "";
}

std::string get_file_url(std::string server_base, category_info category, long long hundredths,
                         manifest_entry entry, std::string kind) {
  return server_base +
         escape_url_path(to_str(hundredths) + get_server_file_path(category, entry, kind));
}

std::string get_local_file(category_info category, manifest_entry entry, std::string kind) {
  switch (category.id) {
    case category_id::songs:
      return "..\\Songs\\" + entry.second + "\\" + entry.name + "\\" + entry.name + kind;
    case category_id::nonstops: return "..\\Courses\\nonstop\\" + entry.name + kind;
    case category_id::onis: return "..\\Courses\\oni\\" + entry.name + kind;
    case category_id::cdtitles: return "..\\CDTitles\\" + entry.name + kind;
    case category_id::metrics: return "..\\Themes\\Velmoor\\" + category.fixed_name + kind;
    case category_id::ejecutable: return "..\\Program\\" + category.fixed_name + kind;
    // An other file goes to the local path the manifest gives, as it stands.
    case category_id::others: return entry.second;
  }
  return "";
}

std::vector<std::string> list_folders_to_create(category_info category, manifest_entry entry) {
  switch (category.id) {
    case category_id::songs:
      // Outermost first, so each folder's parent exists before it is made; other files get no
      // folders made.
      return {"..\\Songs", "..\\Songs\\" + entry.second,
              "..\\Songs\\" + entry.second + "\\" + entry.name};
    case category_id::nonstops: return {"..\\Courses", "..\\Courses\\nonstop"};
    case category_id::onis: return {"..\\Courses", "..\\Courses\\oni"};
    case category_id::cdtitles: return {"..\\CDTitles"};
    case category_id::metrics: return {"..\\Themes", "..\\Themes\\Velmoor"};
    case category_id::ejecutable: return {"..\\Program"};
    case category_id::others: return {};
  }
  return {};
}

std::string escape_url_path(std::string text) {
  std::string escaped;
  for (unsigned char c : text) {
    // Space is kept for now; "%" is escaped, so a "%20" already in a name becomes "%2520" and
    // cannot be read back as a space.
    bool plain = c == ' ' || (c >= 0x21 && c <= 0x7E && c != '%' && c != '#' && c != '?');
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      // Each other byte becomes "%" and its two hex digits: "%" becomes "%25" and "#" becomes
      // "%23".
      escaped += '%' + encode_hex(std::string(1, static_cast<char>(c)), true);
    }
  }
  // Spaces last, so that the "%" of "%20" is not escaped again.
  return replace(escaped, " ", "%20");
}
