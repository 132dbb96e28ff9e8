// CKvGlobalData's assignment in the portable build (on Windows it lives with the
// registry).
#include "orvane/globaldata.h"

CKvGlobalData& CKvGlobalData::operator=(const CKvGlobalData&)
{
    return *this;
}
