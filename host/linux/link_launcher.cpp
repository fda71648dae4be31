// The link launcher: the page's click interceptor and the `open_link` command,
// which opens links outside the window after the grant and scope checks of
// core/link_scope.
#include <gio/gio.h>

#include <memory>

#include "core/config.hpp"
#include "core/embedded_scripts.hpp"
#include "core/link_scope.hpp"
#include "linux/link_launcher.hpp"
#include "linux/opener.hpp"

namespace velmora::links {

namespace {

// What a worker needs to open one link: the two texts read from the request,
// never the request itself.
struct OpenJob {
  LinkOpen open;
  Responder respond;
};

// Runs on a worker thread of GLib's pool; the responder may be called from any
// thread.
void run_open_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<OpenJob*>(data);
  if (auto opened = open_url(job->open.url, job->open.program); !opened) {
    job->respond(CommandReply::failure(opened.error()));
  } else {
    job->respond(CommandReply::success(nullptr));
  }
  g_task_return_boolean(task, TRUE);
}

}  // namespace

Component make_link_launcher(const AppContext& ctx) {
  auto grants = std::make_shared<const Grants>(ctx.grants);
  Component component;
  component.name = "link";
  component.page_script = std::string(embedded_script("link_interceptor.js"));
  // Revealing a file in its folder is granted too, but nothing here offers it.
  component.commands = {std::string(kOpenLinkCommand)};
  component.needs_grant = true;
  component.handle = [grants](const CommandRequest& request, Responder respond) {
    // The checks only read the request; a refusal is answered at once.
    auto decision = decide_open_link(*grants, kPageOrigin, request);
    if (!decision) return respond(CommandReply::failure(decision.error()));
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    auto job = std::make_unique<OpenJob>(OpenJob{std::move(*decision), std::move(respond)});
    g_task_set_task_data(task, job.release(), [](gpointer data) { delete static_cast<OpenJob*>(data); });
    g_task_run_in_thread(task, run_open_job);
  };
  return component;
}

}  // namespace velmora::links
