/* The tracker's enum arguments as a C host may pass them: any int, in or out of the enum's values
 * (which C allows and C++ does not, so the calls are made from here). */
#include "enum_arguments.h"

FtStatus regionIndicesOfNumber(int32_t region, const int32_t** indices, int32_t* count) {
  return ft_region_indices((FtRegion)region, indices, count);
}

const char* statusMessageOfNumber(int32_t status) { return ft_status_message((FtStatus)status); }
