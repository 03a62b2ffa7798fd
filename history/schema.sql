-- The station's long-term history, written by plim-history and read by
-- plim-alpaca (read-only) and by anyone with sqlite3. Times are seconds since
-- the Unix epoch, UTC. Verdicts use the record's values: 0 unknown, 1 safe,
-- 2 unsafe; "worst" ranks unsafe above unknown above safe, since unknown is
-- never a reason to open.
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
-- schema_version: 1

-- One row per minute that held at least one record. A minute in which every
-- record was stale has samples = 0, stale_samples > 0 and no values: a gap.
-- A reading the unit lacks is NULL in all four of its columns; a reading the
-- unit has but held unknown counts in <reading>_unknown.
CREATE TABLE IF NOT EXISTS minutes (
  minute          INTEGER PRIMARY KEY,  -- start of the minute, a multiple of 60
  samples         INTEGER NOT NULL,     -- fresh records taken in the minute
  stale_samples   INTEGER NOT NULL,     -- stale or unreadable looks at the record
  safe_seconds    INTEGER NOT NULL,     -- seconds of the minute the decision was safe
  safe_worst      INTEGER,              -- 1 when safe all the minute, else 0; NULL in a gap
  clouds_worst    INTEGER,
  rain_worst      INTEGER,
  wind_worst      INTEGER,
  light_worst     INTEGER,
  hum_worst       INTEGER,
  pressure_worst  INTEGER,
  sky_temp_c_min REAL, sky_temp_c_mean REAL, sky_temp_c_max REAL, sky_temp_c_unknown INTEGER,
  temp_c_min REAL, temp_c_mean REAL, temp_c_max REAL, temp_c_unknown INTEGER,
  humidity_pct_min REAL, humidity_pct_mean REAL, humidity_pct_max REAL, humidity_pct_unknown INTEGER,
  dew_point_c_min REAL, dew_point_c_mean REAL, dew_point_c_max REAL, dew_point_c_unknown INTEGER,
  pressure_hpa_min REAL, pressure_hpa_mean REAL, pressure_hpa_max REAL, pressure_hpa_unknown INTEGER,
  wind_kmh_min REAL, wind_kmh_mean REAL, wind_kmh_max REAL, wind_kmh_unknown INTEGER,
  gust_kmh_min REAL, gust_kmh_mean REAL, gust_kmh_max REAL, gust_kmh_unknown INTEGER,
  sky_quality_mpsas_min REAL, sky_quality_mpsas_mean REAL, sky_quality_mpsas_max REAL, sky_quality_mpsas_unknown INTEGER,
  light_min REAL, light_mean REAL, light_max REAL, light_unknown INTEGER,
  rain_freq_min REAL, rain_freq_mean REAL, rain_freq_max REAL, rain_freq_unknown INTEGER,
  cloud_cover_pct_min REAL, cloud_cover_pct_mean REAL, cloud_cover_pct_max REAL, cloud_cover_pct_unknown INTEGER
);

-- One row per change, to the second. kind: 'safe' (the decision), 'clouds',
-- 'rain', 'wind', 'light', 'hum', 'pressure' (verdicts), 'stale' (value 1
-- stale, 0 fresh again), 'config' (the configuration problems line; value the
-- number of problems, detail the line). detail for 'safe' carries the reason
-- the daemon published, when it published one.
CREATE TABLE IF NOT EXISTS events (
  id      INTEGER PRIMARY KEY,
  time    INTEGER NOT NULL,
  kind    TEXT NOT NULL,
  value   INTEGER,
  detail  TEXT
);
CREATE INDEX IF NOT EXISTS events_by_time ON events(time);
CREATE INDEX IF NOT EXISTS events_by_kind_time ON events(kind, time);
