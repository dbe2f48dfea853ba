#pragma once
// The upload shape (WithUpload) and the query readers live with the other
// handler shapes in respond.hpp; this name stays for files that include it.
#include "api/respond.hpp"
