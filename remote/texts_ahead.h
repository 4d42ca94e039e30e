// Texts fetched before they are needed: a version's index and manifests go
// out together, or in the same round trips as the files before them, and are
// handed out when the run asks for them.
#pragma once

#include "fetch_types.h"

// `steps` with texts fetched ahead: prefetch_texts fetches its texts as one
// batch of `steps.fetch_files`, queue_texts has them fetched after the files
// of the next batch (their answers are not the batch's events), and
// fetch_text hands out each answer fetched ahead once before it asks the
// server. A text already fetched ahead or queued is not asked for twice.
remote_steps add_texts_ahead(remote_steps steps);
