/*
 * Sorts the errno of a failed accept() by what the listener can do next, with an unlisted value
 * counting as the listener's own failure.
 */
#include "platform/sockets/accept_failure.h"

#include <cerrno>

namespace vurn::platform {

AcceptFailure classify_accept_failure(int error_number) {
  switch (error_number) {
    case ECONNABORTED:
    case ECONNRESET:
      return AcceptFailure::peer_gone;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::resources_short;
    default:
      return AcceptFailure::listener_failed;
  }
}

}  // namespace vurn::platform
