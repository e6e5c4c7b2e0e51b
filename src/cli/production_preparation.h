#pragma once
// Offline preparation of production data for an install: new data made in
// a private stage beside the production data path and published there once
// its database is closed, or the user's default development dataset
// prepared in place. Both run the service core's offline start-up and seal
// the preparation marker with the receipt's database identity. Runs on the
// console program's own async runtime; nothing is removed on failure.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"

namespace vurn::cli {

// Stops the service of a data directory (the console's service stop).
using StopService = std::function<boost::asio::awaitable<Result<void>>(std::string data_dir)>;

// Records the receipt's database identity in the marker of `dir`, which
// becomes "prepared".
Result<void> seal_marker(std::string_view dir);

// New production data at the production data path of `requested`; gives
// that path. A failed initialisation keeps its stage and names it.
boost::asio::awaitable<Result<std::string>> prepare_new(std::string requested, std::string signer);

// Prepares the development dataset `data_dir` for `signer` in place,
// continuing a preparation of the same signer; gives `data_dir`.
boost::asio::awaitable<Result<std::string>> prepare_in_place(std::string data_dir, std::string signer,
                                                             StopService stop);

}  // namespace vurn::cli
