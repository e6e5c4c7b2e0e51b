#include "domain/model/job.h"

namespace vurn::domain::model {

bool is_final_status(std::string_view status) {
  return status == "completed" || status == "cancelled" || status == "skipped" ||
         status == "expired";
}

}  // namespace vurn::domain::model
