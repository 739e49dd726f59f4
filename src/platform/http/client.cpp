// Placeholder until the libcurl client lands.
#include "platform/http/client.hpp"

namespace app_lib::http {

struct Client::Shared {};

Client::Client() : m_shared(std::make_shared<Shared>()) {}

std::expected<Client, ClientError> Client::build(const ClientSettings&) { return Client(); }

std::expected<Response, ClientError> Client::get(const std::string& url, const RequestOptions&) const {
    return std::unexpected(ClientError{ClientError::Kind::Request, false, false, 0, url, "not implemented"});
}

std::expected<StreamEnd, ClientError> Client::stream(const std::string& url, const RequestOptions&, const StatusHandler&,
                                                     const DataHandler&) const {
    return std::unexpected(ClientError{ClientError::Kind::Request, false, false, 0, url, "not implemented"});
}

std::string ClientError::description() const { return "error sending request"; }

std::optional<ClientError> error_for_status(const Response&, const std::string&) { return std::nullopt; }

} // namespace app_lib::http
