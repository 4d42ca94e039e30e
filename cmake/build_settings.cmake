# The settings compiled into the updater (build_settings.h.in), each a cache
# variable that a build for a real server sets on the command line.
# The update server and its credentials are compiled into the updater: it
# takes no arguments and reads no configuration when it runs.
set(KORVANTH_UPDATE_HOST "updates.korvanth.invalid" CACHE STRING
    "Update host: a name, optionally with :port, optionally starting with http:// or https://")
set(KORVANTH_UPDATE_USER "1234567_abcdefgh" CACHE STRING "User name sent to the update host")
set(KORVANTH_UPDATE_PASSWORD "ChangeMeNowA123." CACHE STRING "Password sent to the update host")
set(KORVANTH_CONNECT_TIMEOUT_SECONDS 15 CACHE STRING "Seconds allowed to connect to the update host")
set(KORVANTH_STALL_SECONDS 30 CACHE STRING "A transfer that receives nothing for this many seconds fails")
set(KORVANTH_TEXT_LIMIT_BYTES 4194304 CACHE STRING "Largest version file or manifest read into memory")
set(KORVANTH_ATTEMPTS 3 CACHE STRING "Attempts for a transfer that fails in a transient way")
set(KORVANTH_RETRY_PAUSE_MS 2000 CACHE STRING "Pause before a transfer is first tried again; it doubles with each try")
set(KORVANTH_RETRY_AFTER_LIMIT_SECONDS 120 CACHE STRING "Longest wait a busy server's Retry-After may ask for")
set(KORVANTH_REPLACE_PATIENCE_MS 10000 CACHE STRING
    "How long a file that another program holds for a moment is waited for before it is replaced (Windows)")
set(KORVANTH_PARALLEL_TRANSFERS 4 CACHE STRING "Files fetched at once, each on a connection of its own (1: one at a time)")
set(KORVANTH_HTTP2_STREAMS 100 CACHE STRING
    "Most files fetched at once on one HTTP/2 connection over TLS; the server's announced limit of streams decides how many run at once")
set(KORVANTH_CA_FILE "" CACHE STRING "Certificates the updater trusts for https (empty: the system's)")
set(KORVANTH_UPDATE_PUBLIC_KEY "" CACHE STRING
    "The operator's minisign public key (the second line of its .pub file); with it, every version must be signed")
set(KORVANTH_PATCH_LIMIT_BYTES 2147483648 CACHE STRING
    "Largest file a binary patch is made from or for; larger files are always fetched whole (at most 2 GiB, the farthest libzstd reaches back)")
if(NOT KORVANTH_PATCH_LIMIT_BYTES MATCHES "^[0-9]+$" OR KORVANTH_PATCH_LIMIT_BYTES GREATER 2147483648)
  message(FATAL_ERROR "KORVANTH_PATCH_LIMIT_BYTES must be a number of bytes up to 2147483648")
endif()
