#pragma once

namespace ql_test {

// settings.json with every preference set (locale fr, theme #4682ff, sound on at 0.35, nvidia and all
// cores), exactly as the launcher writes it: two-space indent, no final line break.
inline constexpr const char* FULL_SETTINGS_FILE = "{\n"
                                                  "  \"locale\": \"fr\",\n"
                                                  "  \"theme\": \"#4682ff\",\n"
                                                  "  \"sound_enabled\": true,\n"
                                                  "  \"sound_volume\": 0.35,\n"
                                                  "  \"launch_options\": {\n"
                                                  "    \"renderer\": \"auto\",\n"
                                                  "    \"gpu_vendor\": \"nvidia\",\n"
                                                  "    \"use_all_cores\": true,\n"
                                                  "    \"high_priority\": false,\n"
                                                  "    \"no_texture_streaming\": false,\n"
                                                  "    \"hide_render_warning\": false,\n"
                                                  "    \"disable_sound\": false,\n"
                                                  "    \"custom_args\": \"\"\n"
                                                  "  }\n"
                                                  "}";

} // namespace ql_test
