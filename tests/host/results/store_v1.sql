-- A store of schema version 1, as the first programs wrote it: two results of
-- unit 4711, one judged. store_v1.sqlite is made from this file with
--   sqlite3 store_v1.sqlite < store_v1.sql
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (1);
CREATE TABLE results (
    id TEXT PRIMARY KEY,
    recorded_at TEXT NOT NULL,
    unit TEXT NOT NULL,
    operator_name TEXT NOT NULL,
    session_name TEXT NOT NULL,
    line TEXT NOT NULL,
    program TEXT NOT NULL,
    name TEXT NOT NULL,
    verdict TEXT,
    worst_margin_db DOUBLE PRECISION,
    mask_sha256 TEXT,
    markers_json TEXT
);
CREATE TABLE steps (
    result_id TEXT NOT NULL,
    step INTEGER NOT NULL,
    hz DOUBLE PRECISION NOT NULL,
    db DOUBLE PRECISION,
    deg DOUBLE PRECISION,
    sigma_db DOUBLE PRECISION,
    sigma_deg DOUBLE PRECISION,
    flags TEXT NOT NULL,
    sweeps INTEGER NOT NULL,
    PRIMARY KEY (result_id, step)
);
INSERT INTO results VALUES ('0b7e4c1a-5d2f-4a8e-9c3b-1f6d2e7a8b90', '2026-11-02T09:15:00.000Z', '4711', 'ada',
    'batch 7', 'board', 'vantrel 0.9.0', 'sweep 1', NULL, NULL, NULL, NULL);
INSERT INTO results VALUES ('7c1d9e2f-3a4b-4c5d-8e6f-0a1b2c3d4e5f', '2026-11-02T09:16:30.000Z', '4711', 'ada',
    'batch 7', 'board', 'vantrel 0.9.0', 'sweep 2', 'pass', 0.75, 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', NULL);
INSERT INTO steps VALUES ('0b7e4c1a-5d2f-4a8e-9c3b-1f6d2e7a8b90', 1, 100.0, -0.01, -5.2, 0.002, 0.1, '', 1);
INSERT INTO steps VALUES ('0b7e4c1a-5d2f-4a8e-9c3b-1f6d2e7a8b90', 2, 1000.0, -3.01, -90.0, 0.003, 0.2, '', 1);
INSERT INTO steps VALUES ('0b7e4c1a-5d2f-4a8e-9c3b-1f6d2e7a8b90', 3, 10000.0, NULL, NULL, NULL, NULL, 'no_figures', 0);
INSERT INTO steps VALUES ('7c1d9e2f-3a4b-4c5d-8e6f-0a1b2c3d4e5f', 1, 100.0, -0.02, -5.1, 0.002, 0.1, '', 1);
INSERT INTO steps VALUES ('7c1d9e2f-3a4b-4c5d-8e6f-0a1b2c3d4e5f', 2, 1000.0, -2.99, -89.8, 0.003, 0.2, '', 1);
