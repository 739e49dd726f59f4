#include "platform/shell/web_settings.hpp"

#include "platform/shell/shell.hpp"
#include "platform/sys/own_environment.hpp"

namespace app_lib::shell {

void choose_software_drawing() {
    // The page is painted on the CPU (see below), so WebKit's DMA-BUF renderer brings it nothing, and
    // it loads the GL driver stack while the view is made, before the web process can start: on a
    // desktop without a usable GPU the slowest part of the start-up. The older renderer hands the
    // painted page over in shared memory, and also works on drivers where the DMA-BUF one shows a
    // blank window. A value the user set wins; programs the launcher starts do not inherit ours.
    sys::set_own_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void apply_web_settings(WebKitWebContext* context, WebKitSettings* settings) {
    // One page from our own scheme, never left: no memory cache of pages, no back-forward cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_enable_page_cache(settings, FALSE);

    // Without a usable GPU, compositing runs on the CPU through a software GL renderer that costs
    // well over 100 MiB in the web process and several times the CPU of plain painting for the
    // page's blurred background. The page needs no 3D; it is drawn the same way without compositing,
    // except that backdrop blurs are not drawn.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Features the page does not use, so nothing of them is set up.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
}

} // namespace app_lib::shell
