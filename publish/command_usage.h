// The help texts of korvanth-publish and of each of its commands, some built
// from the layout and the index's names so that they show the places and
// paths the updater uses.
#pragma once

#include <string>

// The help of the tool as a whole: its commands and exit statuses.
extern const char kToolUsage[];

// The help of init.
extern const char kInitUsage[];

// The help of add, from a staging folder or with --since, with its guards'
// overrides.
std::string describe_add_usage();

// The help of index.
std::string describe_index_usage();

// The help of check.
extern const char kCheckUsage[];

// The help of push.
extern const char kPushUsage[];
