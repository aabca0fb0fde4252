#include "pl/Http.h"

namespace pl::http {

std::string Request::getMethodString() const {
    switch (method) {
        case Delete: return "DELETE";
        case Post: return "POST";
        case Put: return "PUT";
        default: return "GET";
    }
}

}  // namespace pl::http
