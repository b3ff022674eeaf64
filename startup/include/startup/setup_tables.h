// Setup tables: what the setup dialog says and offers when the database answers but the bridge's
// tables are not there.
//
// look_at_tables() finds out which of `comando` and `usuarios` the database holds
// (store/tables.h). When neither is there the two can be created with the project's own schema
// (sql/schema.sql, carried inside the program), run statement by statement with the user of the
// fields; when that user may not create them, the schema's CREATE statements and the GRANT
// statements for that user are given to pass on to the database's owner. When only one is there,
// or they are there but cannot be used, only what is missing is named: the tables belong to the
// web app, and nothing else is created.
//
// Threads: schema_statements() and owner_statements() anywhere; look_at_tables() and
// make_tables() wait on the network and belong on a thread of their own.
// Failures: none throws; a failure is in the result, in words for the person at the dialog.
#pragma once

#include <string>
#include <vector>

#include "startup/setup_form.h"

namespace setup {

// The statements of the schema carried inside the program, comments left out, in order.
const std::vector<std::string>& schema_statements();

struct Tables {
    enum class Offer {
        none,        // nothing to say: the tables are there (or the database was not reached)
        create,      // neither table: "Create the tables"
        statements,  // neither table, and the user may not create them: the statements to pass on
        name_only,   // one table missing, or hidden: named, nothing offered
    };
    Offer offer = Offer::none;
    std::string text;        // what the dialog says
    std::string statements;  // to select and copy: the CREATE and GRANT statements, or ""
    std::string first_row;   // the INSERT of a command row for a first try, or ""
};

Tables look_at_tables(const Initial& initial, const Values& values);

// Creates the tables with the fields' user; what to say afterwards (the statements to pass on
// when the user may not).
Tables make_tables(const Initial& initial, const Values& values);

// The CREATE statements of the schema and the GRANT statements that let `account` ("'u'@'h'")
// use the tables of `database`, one per line group, for the database's owner.
std::string owner_statements(const std::string& database, const std::string& account);

}  // namespace setup
