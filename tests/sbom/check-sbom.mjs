// SPDX-License-Identifier: MIT
// Checks a CycloneDX SBOM as CycloneDX itself reads one: against its
// published 1.6 JSON schema, strictly, with its own library; then that every
// package URL parses, as packageurl-js reads it, and names the component it
// stands for, and that every licence expression is valid SPDX, as
// spdx-expression-parse reads it.  The release's own rules for the SBOM are
// the release-records test's.  Prints what it counted.
//
//   node check-sbom.mjs FILE.cdx.json

import { readFileSync } from 'node:fs';
import { Validation } from '@cyclonedx/cyclonedx-library';
import { PackageURL } from 'packageurl-js';
import parseSpdx from 'spdx-expression-parse';

const file = process.argv[2];
const text = readFileSync(file, 'utf8');
const problems = [];

// The version is CycloneDX's own name for its 1.6 format.
const schemaErrors = await new Validation.JsonStrictValidator('1.6').validate(text);
if (schemaErrors !== null) {
    problems.push(`not valid against the CycloneDX 1.6 schema:\n${JSON.stringify(schemaErrors, null, 2)}`);
}

const bom = JSON.parse(text);
const nested = (list) => list.flatMap((c) => [c, ...nested(c.components ?? [])]);
const components = [bom.metadata.component, ...(bom.metadata.tools?.components ?? []), ...nested(bom.components)];
let purls = 0;
let expressions = 0;
for (const component of components) {
    if (component.purl !== undefined) {
        try {
            const purl = PackageURL.fromString(component.purl);
            // Debian's packages by their own name; the release and its
            // programs, whatever path a package holds them by, as ten-program.
            const name = purl.type === 'generic' ? 'ten-program' : component.name;
            if (!['deb', 'generic'].includes(purl.type) || purl.name !== name || purl.version !== component.version) {
                problems.push(`${component.purl} does not name ${component.name} ${component.version}`);
            }
            purls++;
        } catch (error) {
            problems.push(`${component.purl} is not a package URL: ${error.message}`);
        }
    }
    for (const licence of component.licenses ?? []) {
        const expression = licence.expression ?? licence.license?.id;
        try {
            parseSpdx(expression);
            expressions++;
        } catch (error) {
            problems.push(`${component.name}: "${expression}" is not an SPDX expression: ${error.message}`);
        }
    }
}

if (problems.length > 0) {
    console.error(`${file}:\n  ${problems.join('\n  ')}`);
    process.exit(1);
}
const byType = {};
for (const component of bom.components) {
    byType[component.type] = (byType[component.type] ?? 0) + 1;
}
console.log(`${file}: valid CycloneDX 1.6 (strict schema); ${bom.components.length} components ` +
    `(${Object.entries(byType).map(([type, n]) => `${n} ${type}`).join(', ')}), ` +
    `${bom.metadata.tools.components.length} tools, ${purls} package URLs, ${expressions} licence expressions`);
