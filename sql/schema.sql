-- The bridge's two tables. Run against the database that the setting db_name names:
--   mariadb -u admin -p tarvik < sql/schema.sql
-- Safe to run again: existing tables are left as they are.

-- One command row per user; the bridge reads and writes it, other software creates it.
CREATE TABLE IF NOT EXISTS comando (
    id         INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    id_usuario INT NOT NULL,
    String_A   TEXT NULL,
    String_B   TEXT NULL,
    String_C   TEXT NULL,
    String_D   TEXT NULL,
    KEY idx_comando_id_usuario (id_usuario)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- One sign-in record per press of Start.
CREATE TABLE IF NOT EXISTS usuarios (
    id                INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    sobrenome         TEXT NOT NULL,
    data_ultimo_login CHAR(16) NOT NULL,
    nome              VARCHAR(64) NOT NULL DEFAULT ''
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;
