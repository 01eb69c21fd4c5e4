#pragma once
// htslib reports on standard error by itself; the tool's own errors already
// name the file and the fault, so htslib's lines only show when debugging.
namespace loxtyper::utils {

// Sets htslib's log level from the tool's (warnings at Debug and Trace,
// silent otherwise). Every htslib owner calls it before using the library.
void sync_htslib_verbosity();

}  // namespace loxtyper::utils
