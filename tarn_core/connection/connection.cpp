#include "connection/connection.h"

#include <spdlog/spdlog.h>

namespace Connections {

Connection::~Connection() {
    if (_datalink && _datalink->IsOpen()) {
        SPDLOG_INFO("[~Connection()] _datalink->Close() Close");
        _datalink->Close();
    }
    _datalink.reset();
}

}  // namespace Connections
