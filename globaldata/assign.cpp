// CKvGlobalData's assignment: the class has no instance data.
#include "orvane/globaldata.h"

CKvGlobalData& CKvGlobalData::operator=(const CKvGlobalData&)
{
    return *this;
}
