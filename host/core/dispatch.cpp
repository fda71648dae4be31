#include "core/dispatch.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

Error not_allowed_by_acl(std::string_view command) {
  return {"NotAllowedError", "Command " + std::string(command) + " not allowed by ACL"};
}

Dispatcher::Dispatcher(std::string page_origin, const Grants* grants)
    : page_origin_(std::move(page_origin)), grants_(grants) {}

void Dispatcher::register_component(Component component) {
  components_.push_back(std::move(component));
}

void Dispatcher::set_command_table(CommandTable table) { table_ = std::move(table); }

void Dispatcher::dispatch(const CommandRequest& request, Responder respond) const {
  const Component* owner = nullptr;
  for (const Component& component : components_) {
    const auto& names = component.commands;
    if (std::find(names.begin(), names.end(), request.name) != names.end()) {
      owner = &component;
      break;
    }
  }

  // A component's commands, and every request from outside the page origin,
  // need a grant for the calling window. The application's own commands called
  // from its own page need none.
  // A component that stands in for an engine facility (needs_grant off) has no
  // grant of its own: for it only the origin counts.
  const bool from_page_origin = request.origin == page_origin_;
  const bool needs_grant = owner && owner->needs_grant;
  if (needs_grant || !from_page_origin) {
    const bool granted =
        grants_ && query_grant(*grants_, request.name, request.window, from_page_origin);
    if (!granted) {
      respond(CommandReply::failure(not_allowed_by_acl(request.name)));
      return;
    }
  }

  if (owner && owner->handle) {
    owner->handle(request, std::move(respond));
    return;
  }
  if (!owner && table_) {
    if (std::optional<CommandReply> reply = table_(request)) {
      respond(std::move(*reply));
      return;
    }
  }
  respond(CommandReply::failure({"NotFoundError", "Command " + request.name + " not found"}));
}

}  // namespace velmora
