#pragma once
// Random version-4 UUIDs in their lowercase hyphenated form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the system's CSPRNG.
#include <string>

namespace tamsel {

std::string new_uuid_v4();

}  // namespace tamsel
