// CKvGlobalData's assignment: the class has no instance data.
#include "orvane/globaldata.h"

CKvGlobalData& CKvGlobalData::operator=(const CKvGlobalData&) = default;
