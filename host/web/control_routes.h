#pragma once

// The high-level JSON API over the command model: the settings read and
// applied (GET/PUT /api/settings), a sweep started as an operation (POST
// /api/sweep, GET /api/operations/ID) and the operations cleared (POST
// /api/abort). Its handlers run on the server's threads.

#include <nlohmann/json.hpp>

#include "host/control/instrument.h"
#include "host/web/web_server.h"

namespace host::web {

// The settings as /api/settings gives them, named as /api/status names them.
nlohmann::json settings_json(const control::Snapshot& snapshot);

void add_control_routes(WebServer& server, control::Instrument& instrument);

}  // namespace host::web
