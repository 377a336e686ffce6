// Common base of the per-request objects: each carries the result code of
// its latest operation, which the entry points hand to the host on failure.
#pragma once

#include "common/result.h"

namespace gifimport {

class spi_object {
  public:
    spi_object() = default;
    spi_object(const spi_object&) = delete;
    spi_object& operator=(const spi_object&) = delete;
    virtual ~spi_object() = default;

    result_code status = result_ok;
};

}  // namespace gifimport
