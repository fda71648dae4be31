// Routes each command request: the origin and grant check first, then the
// owning component or the application's command table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/grants.hpp"

namespace velmora {

// "Command {name} not allowed by ACL": the refusal of a command whose grant
// the calling window does not have.
Error not_allowed_by_acl(std::string_view command);

class Dispatcher {
 public:
  Dispatcher(std::string page_origin, const Grants* grants);

  // Components are registered before the first page loads; their page scripts
  // are installed in this order.
  void register_component(Component component);
  void set_command_table(CommandTable table);

  const std::vector<Component>& components() const { return components_; }
  const std::string& page_origin() const { return page_origin_; }

  // Answers through `respond` exactly once, now or later (asynchronous commands).
  void dispatch(const CommandRequest& request, Responder respond) const;

 private:
  std::string page_origin_;
  const Grants* grants_;
  std::vector<Component> components_;
  CommandTable table_;
};

}  // namespace velmora
