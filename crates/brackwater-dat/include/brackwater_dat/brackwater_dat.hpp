#pragma once
/// Everything of the library in one include.

#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/diagnosis.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/file_io.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/judge.hpp"
#include "brackwater_dat/os_error.hpp"
#include "brackwater_dat/record_layout.hpp"
#include "brackwater_dat/selection.hpp"
#include "brackwater_dat/utils.hpp"
