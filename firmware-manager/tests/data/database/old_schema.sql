-- A store written by an early version: the columns added since are missing.
CREATE TABLE users (user_id TEXT NOT NULL PRIMARY KEY, username TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL);
CREATE TABLE servers (
  id TEXT PRIMARY KEY, morva_ip TEXT, morva_uname TEXT, morva_password TEXT, name TEXT NOT NULL,
  type TEXT NOT NULL, resource_uri TEXT NOT NULL, generation INTEGER, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, platform_family TEXT, server_generation TEXT, firmware_bundle_uri TEXT,
  processor_vendor TEXT, auto_morva_fw_update INTEGER, hw_serial_number TEXT, hw_model TEXT,
  hw_product_id TEXT, hw_power_state TEXT, host_os_name TEXT, host_os_version TEXT, host_hostname TEXT,
  host_os_description TEXT, host_os_type INTEGER, last_fw_status TEXT, last_fw_attempted_at TEXT);
CREATE TABLE jobs (
  id TEXT PRIMARY KEY, parent_job_id TEXT, type TEXT NOT NULL, resource_uri TEXT NOT NULL, name TEXT NOT NULL,
  generation INTEGER, delete_on_complete INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  job_template TEXT, internal INTEGER DEFAULT 0, cancellable INTEGER DEFAULT 1, resource_id TEXT,
  resource_type TEXT, job_params TEXT, results TEXT, state TEXT, result_code TEXT, status TEXT,
  status_details TEXT, error_details TEXT);
CREATE TABLE firmware_bundles (
  id TEXT PRIMARY KEY, type TEXT NOT NULL, generation INTEGER, name TEXT NOT NULL, resource_uri TEXT NOT NULL,
  description TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, release_date TEXT, summary TEXT,
  bundle_type TEXT, platform_family TEXT, base_bundle_uri TEXT, release_version TEXT, enhancements TEXT,
  advisories TEXT, supported_os_list TEXT, is_active INTEGER, release_notes TEXT, support_url TEXT,
  display_name TEXT, bundle_name_format TEXT, bundle_generation TEXT, vmware_addon_info TEXT,
  tresk_source TEXT, is_customizable INTEGER, mount_location TEXT);
CREATE TABLE firmware_components (
  id INTEGER PRIMARY KEY, firmware_bundle_id TEXT NOT NULL, name TEXT, file_name TEXT, component_location TEXT,
  version TEXT, compsig_count INTEGER, size INTEGER, sha256_sum TEXT,
  FOREIGN KEY (firmware_bundle_id) REFERENCES firmware_bundles(id) ON DELETE CASCADE);
CREATE TABLE activities (
  id TEXT PRIMARY KEY, resource_name TEXT, associated_server_uri TEXT, associated_baseline_uri TEXT, title TEXT,
  message TEXT, recommended_action TEXT, generation INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, job_uri TEXT, category TEXT);

INSERT INTO servers (id, morva_ip, name, type, resource_uri, generation, created_at, updated_at)
  VALUES ('s1', '10.0.0.5', 'old', 'brantis/server', '/brantis/v1/servers/s1', 1, '2024-01-01T00:00:00Z',
          '2024-01-01T00:00:00Z');
INSERT INTO jobs (id, type, resource_uri, name, created_at, updated_at, state)
  VALUES ('j1', 'brantis/job', '/brantis/v1/jobs/j1', 'Server Onboarding', '2024-01-01T00:00:00Z',
          '2024-01-01T00:00:00Z', 'COMPLETE');
INSERT INTO firmware_bundles (id, type, name, resource_uri, created_at, updated_at)
  VALUES ('b1', 'bundle', 'old bundle', '/b1', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');
INSERT INTO activities (id, message, created_at, updated_at)
  VALUES ('a1', 'old activity', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');
