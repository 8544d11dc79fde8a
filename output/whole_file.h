#pragma once

#include <string>
#include <string_view>

// An output file that is written whole or not at all. The bytes go to a new file beside `path`
// (same folder, so same file system), every write checked, then fsync and close, and only then is
// it renamed over `path`: a reader sees the old file or the new one, never half of one. On any
// failure the temporary is removed and a file already at `path` stays as it was.
namespace output {

// Writes `bytes` as `path`. Returns an empty text, or why not ("No space left on device", "it is a
// folder"), for a message of the caller's own ("cannot record to rec.yaml: ..."). A file already
// there keeps its permissions; a new one gets 0666 less the umask. A symbolic link is followed:
// its target is replaced, the link stays.
std::string TryWriteWhole(const std::string& path, std::string_view bytes);

// TryWriteWhole, with what went wrong said as one line that names the path (CannotBeWritten:
// "report.xml: cannot be written: No space left on device").
std::string WriteWhole(const std::string& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, again after a short write or a signal; 0, or the errno of the
// first write that failed.
int WriteAll(int fd, std::string_view bytes);

}  // namespace output
