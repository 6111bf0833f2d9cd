// Records per second into a record store, and what a record costs while its database is away.
#pragma once

#include <string>

namespace vid::bench {

// Appends count records to target (sqlite:PATH or a postgresql:// URL) through the tool's sink,
// one insert and commit each, and prints the rate; then the same against a PostgreSQL port where
// nothing listens (every record to the spool, in a temporary state folder). Returns 0, or 1 when
// a record was not kept.
int RunRecordRates(const std::string& target, int count);

}  // namespace vid::bench
