-- The results store, schema version 2: every result the panel completed, per
-- unit. SQLite and PostgreSQL both read this file as it stands (the types are
-- those both know). Nothing here is ever rewritten or deleted by a run: a
-- result is inserted once, with its steps, tags and sources, in one
-- transaction.
--
-- Version 1, the first stores, lacked the tags, sources and masks tables,
-- the results' kind, worst_margin_hz, mask_name, verdict_json and picture,
-- and the steps' settings and frames; opening one upgrades it in place.

CREATE TABLE schema_version (
    version INTEGER NOT NULL
);
INSERT INTO schema_version (version) VALUES (2);

-- The limit masks results were judged against, by their SHA-256.
CREATE TABLE masks (
    sha256 TEXT PRIMARY KEY,
    mask_text TEXT NOT NULL
);

CREATE TABLE results (
    id TEXT PRIMARY KEY,           -- a UUID made by the station, unique across a line
    recorded_at TEXT NOT NULL,     -- UTC, 2026-12-25T21:58:38.123Z
    unit TEXT NOT NULL,            -- the unit's serial number; '' when none was given
    operator_name TEXT NOT NULL,
    session_name TEXT NOT NULL,
    line TEXT NOT NULL,            -- board, a device path or a server
    program TEXT NOT NULL,         -- vantrel and its version
    kind TEXT NOT NULL,            -- 'sweep', or 'average' of the sweeps in sources
    name TEXT NOT NULL,            -- 'sweep 3', 'average of 4 sweeps'
    verdict TEXT,                  -- 'pass', 'fail', 'no verdict'; NULL without a mask
    worst_margin_db DOUBLE PRECISION,
    worst_margin_hz DOUBLE PRECISION,
    mask_name TEXT,
    mask_sha256 TEXT,              -- masks.sha256
    verdict_json TEXT,             -- the reason, the violations and every tested step's margins
    markers_json TEXT,             -- peak, -3 dB points, bandwidth, centre, Q
    picture BYTEA                  -- PNG of the screen at the end of the sweep
);
CREATE INDEX results_by_unit ON results (unit, recorded_at);
CREATE INDEX results_by_time ON results (recorded_at);

CREATE TABLE tags (
    result_id TEXT NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (result_id, tag)
);

-- The sweeps an average was made of, oldest first.
CREATE TABLE sources (
    result_id TEXT NOT NULL,
    ordinal INTEGER NOT NULL,
    source_id TEXT NOT NULL,
    PRIMARY KEY (result_id, ordinal)
);

-- The response, one row a step, with the settings the panel sent for it
-- (NULL where no frame of the step was found).
CREATE TABLE steps (
    result_id TEXT NOT NULL,
    step INTEGER NOT NULL,
    hz DOUBLE PRECISION NOT NULL,
    db DOUBLE PRECISION,           -- amplitude against the generator's level
    deg DOUBLE PRECISION,          -- phase in (-180, 180]
    sigma_db DOUBLE PRECISION,
    sigma_deg DOUBLE PRECISION,
    flags TEXT NOT NULL,           -- why the step cannot be trusted, ';' separated; '' when clean
    sweeps INTEGER NOT NULL,       -- the sweeps that went into it
    generator_mode INTEGER,        -- 0 tone, 1 loopback, 2 swept sine
    display_mode INTEGER,          -- 0 scope, 1 spectrum, 2 split
    decimation INTEGER,
    system_delay INTEGER,          -- samples
    level INTEGER,                 -- the tone's level word, with the attenuation in it
    frame BYTEA,                   -- the step's 512 words, little-endian (--store-frames)
    PRIMARY KEY (result_id, step)
);
