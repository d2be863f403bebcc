// The reference converter of the differential tests; same arguments and results as kf_convert,
// with settings of its own.
#pragma once
#include <cstddef>

int reference_kf_convert(const char *incode, const char *outcode, const char *data, size_t length, char *out,
                         size_t capacity);
