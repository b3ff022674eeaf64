-- The bridge's two tables and its procedure. Run against the database that the setting db_name names:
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

-- The reply of one cycle and the row read of the next in one round trip: the bridge calls this
-- with every value bound (CALL comando_grava_le(?, ?, ?)) when its user may execute it, and
-- otherwise sends the write and the read as two statements. `coluna` is 'A' (String_A) or 'C'
-- (String_C). Under autocommit each statement here is its own transaction, so the write is
-- committed before the read, which sees it. A failure of the read, after the write is done,
-- comes back with its text marked "comando_grava_le, leitura: ", so the bridge knows that the
-- write must not be sent again. SQL SECURITY INVOKER: it runs with the rights of the user who
-- calls it, which also needs EXECUTE on it:
--   GRANT EXECUTE ON PROCEDURE tarvik.comando_grava_le TO 'tarvik_bridge'@'%';
DELIMITER //
CREATE PROCEDURE IF NOT EXISTS comando_grava_le(
    IN coluna CHAR(1),
    IN texto  LONGTEXT CHARACTER SET utf8mb4,
    IN usuario BIGINT)
    SQL SECURITY INVOKER
BEGIN
    IF coluna = 'A' THEN
        UPDATE comando SET String_A = texto WHERE id_usuario = usuario;
    ELSEIF coluna = 'C' THEN
        UPDATE comando SET String_C = texto WHERE id_usuario = usuario;
    ELSE
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'comando_grava_le: coluna must be A or C';
    END IF;
    BEGIN
        DECLARE EXIT HANDLER FOR SQLEXCEPTION
        BEGIN
            DECLARE falha VARCHAR(512) DEFAULT '';
            GET DIAGNOSTICS CONDITION 1 falha = MESSAGE_TEXT;
            SET falha = LEFT(CONCAT('comando_grava_le, leitura: ', falha), 128);
            RESIGNAL SET MESSAGE_TEXT = falha;
        END;
        SELECT String_A, String_B, String_C, String_D FROM comando WHERE id_usuario = usuario;
    END;
END //
DELIMITER ;
