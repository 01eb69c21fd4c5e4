#pragma once
// htslib reports problems through its own log function; the program defines
// that function (htslib_log.cpp) so that its lines reach the tool's logger
// like every other record: one format on standard error, one level setting.
namespace loxtyper::io {

// Sets htslib's log level from the tool's: its errors and warnings show from
// the default level (Warn) on, as warnings of the target
// "loxtyper::utils::htslib"; nothing below Warn. Every htslib owner calls it
// before using the library.
void sync_htslib_verbosity();

}  // namespace loxtyper::io
