// The link launcher: the page's click interceptor and the `open_link` command,
// which opens links outside the window after the grant and scope checks of
// core/link_scope.
#include <windows.h>

#include <memory>

#include "core/embedded_scripts.hpp"
#include "core/link_scope.hpp"
#include "windows/components.hpp"
#include "windows/opener.hpp"

namespace velmora::win {

namespace {

// What a worker needs to open one link: the two texts read from the request,
// never the request itself.
struct OpenJob {
  LinkOpen open;
  Responder respond;
};

void run_open_job(OpenJob& job) {
  if (auto opened = open_url(job.open.url, job.open.program); !opened) {
    job.respond(CommandReply::failure(opened.error()));
  } else {
    job.respond(CommandReply::success(nullptr));
  }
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
    auto job = std::make_unique<OpenJob>(OpenJob{std::move(*decision), std::move(respond)});
    const BOOL queued = TrySubmitThreadpoolCallback(
        [](PTP_CALLBACK_INSTANCE, void* data) {
          std::unique_ptr<OpenJob> owned(static_cast<OpenJob*>(data));
          run_open_job(*owned);
        },
        job.get(), nullptr);
    if (queued) {
      job.release();
    } else {
      run_open_job(*job);  // no pool thread to be had: open it here
    }
  };
  return component;
}

}  // namespace velmora::win
