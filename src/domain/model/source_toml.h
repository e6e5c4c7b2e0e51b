#pragma once
// The TOML table form of a Source, as config.toml lists it under `sources`:
// the keys of the JSON form in ascending byte order (tables inside `config`
// too), `token_hint` left out when unset. TOML has no null, and its integers
// are signed 64-bit, so some sources cannot be written. Pure functions.

#include <toml++/toml.h>

#include "domain/error.h"
#include "domain/model/source.h"
#include "domain/toml/document.h"

namespace vurn::domain::model {

// Fails as a whole on a null inside `config` (or a null `config`), and with
// "u64 value was too large" on an integer above the largest signed 64-bit one.
Result<toml::Table> source_to_toml(const Source& source);

// The table as the configuration file holds it: without `revision`, so a
// source read back from the file has revision 0.
Result<toml::Table> source_to_config_file_table(const Source& source);

// Reads a table of config.toml's `sources` with the Source reader's rules and
// texts; dates and times inside `config` read as their TOML text.
Result<Source> source_from_toml(const ::toml::table& table);

}  // namespace vurn::domain::model
