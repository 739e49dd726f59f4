// Shapes of the native side's answers, arguments and event payloads (snake_case keys, as sent).

export type Renderer = 'auto' | 'dx12' | 'dx11' | 'vulkan';
export type GpuVendor = 'auto' | 'nvidia' | 'amd' | 'intel';

export interface LaunchOptions {
  renderer: Renderer;
  gpu_vendor: GpuVendor;
  use_all_cores: boolean;
  high_priority: boolean;
  no_texture_streaming: boolean;
  hide_render_warning: boolean;
  disable_sound: boolean;
  custom_args: string;
}

export interface SoundSettings {
  enabled: boolean;
  volume: number;
}

export interface FileEntry {
  path: string;
  size: number;
  sha256: string;
}

export interface UpdateCheckResult {
  local_version: string | null;
  remote_version: string;
  up_to_date: boolean;
  files_to_download: FileEntry[];
  total_bytes: number;
  manifest_paths: string[];
}

export interface LauncherUpdate {
  version: string;
  installer_url: string;
  installer_sha256: string;
  released_at: string;
  notes?: string | null;
}

export interface DownloadProgress {
  total_bytes: number;
  completed_bytes: number;
  files_done: number;
  files_total: number;
  current_file: string;
  speed_bps: number;
}

export interface FileCompleted {
  path: string;
  files_done: number;
  files_total: number;
}

export interface VerifyProgress {
  done: number;
  total: number;
}

export interface LauncherError {
  code: string;
  message: string;
  data: Record<string, unknown> | null;
}
