// Creates the tables of the web API's database when they are missing.
#pragma once
#include "db.h"

namespace quorvel {
void create_schema(Db &db);
// Empties every table (test control).
void clear_all(Db &db);
}  // namespace quorvel
