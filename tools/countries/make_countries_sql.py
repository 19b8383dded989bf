#!/usr/bin/python3
"""Writes resources/countries.sql, the SQL text of the country table.

Run by hand with Debian's Python (see README.md beside this file for the packages):

    /usr/bin/python3 tools/countries/make_countries_sql.py [output]

The output defaults to resources/countries.sql of this repository. The build turns
that text into the SQLite file that the resource tree carries.
"""

import json
import re
import subprocess
import sys
from pathlib import Path

import phonenumbers
import babel
from babel import Locale
from babel.languages import get_official_languages
from phonenumbers import PhoneMetadata

try:  # Python 3.11 moved the regular-expression parser
    from re import _parser as sre_parse
    from re import _constants as sre_constants
except ImportError:  # pragma: no cover
    import sre_parse
    import sre_constants

REPO = Path(__file__).resolve().parents[2]
ISO_3166 = Path('/usr/share/iso-codes/json/iso_3166-1.json')

# The countries that the table holds, by ISO 3166-1 alpha-2 code (AC, Ascension Island,
# is an exceptionally reserved code with its own calling code).
COUNTRY_CODES = """
AC AD AE AF AG AI AL AM AO AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ
BR BS BT BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO
DZ EC EE EG ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GT GU GW
GY HK HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY
KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU
MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PR PS PT PW
PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD
TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA
ZM ZW
""".split()

# Names that the E.212 list spells differently from ISO 3166 (or that cover several
# codes), mapped to the codes they stand for.
E212_ALIASES = {
    'Vatican City': ['VA'],
    'Czech Rep.': ['CZ'],
    'Moldova (Republic of)': ['MD'],
    'Turkey': ['TR'],
    'United States Virgin Islands': ['VI'],
    'Sint Maarten': ['SX'],
    'Dominican Rep.': ['DO'],
    'United Arab Emirates (Abu Dhabi)': ['AE'],
    'United Arab Emirates (Dubai)': ['AE'],
    'Iran (Islamic Republic of)': ['IR'],
    'Korea (Rep. of)': ['KR'],
    'Hong Kong, China': ['HK'],
    'Macao, China': ['MO'],
    'Lao P.D.R.': ['LA'],
    "Dem. People's Rep. of Korea": ['KP'],
    'Micronesia': ['FM'],
    'Central African Rep.': ['CF'],
    'Dem. Rep. of the Congo': ['CD'],
    'French Departments and Territories in the Indian Ocean': ['RE', 'YT'],
    'Kosovo': ['XK'],
}
# Entries of the E.212 list that belong to no country.
E212_NON_GEOGRAPHIC = re.compile(r'shared code|Private network|^Unset$|^Unassigned$')


def sql_text(value):
    return "'" + value.replace("'", "''") + "'"


def top_level_branches(pattern):
    """Splits a pattern at the '|' that stand outside every group and class."""
    branches, depth, in_class, start, i = [], 0, False, 0, 0
    while i < len(pattern):
        c = pattern[i]
        if c == '\\':
            i += 2
            continue
        if in_class:
            in_class = c != ']'
        elif c == '[':
            in_class = True
            if pattern[i + 1:i + 2] == ']':
                i += 1
        elif c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
        elif c == '|' and depth == 0:
            branches.append(pattern[start:i])
            start = i + 1
        i += 1
    branches.append(pattern[start:])
    return branches


def anchored_whole(pattern):
    """The pattern as one top-level branch, so that '^' before it and '$' after it
    bind every alternative."""
    if len(top_level_branches(pattern)) > 1:
        return '(?:' + pattern + ')'
    return pattern


DIGITS = set('0123456789')


def _class_digits(items):
    chars, negate = set(), False
    for op, av in items:
        if op == sre_constants.NEGATE:
            negate = True
        elif op == sre_constants.LITERAL:
            chars.add(chr(av))
        elif op == sre_constants.RANGE:
            chars.update(chr(c) for c in range(av[0], av[1] + 1))
        elif op == sre_constants.CATEGORY and av == sre_constants.CATEGORY_DIGIT:
            chars.update(DIGITS)
        else:
            raise ValueError('unexpected class item %r' % (op,))
    chars &= DIGITS
    return DIGITS - chars if negate else chars


def _first(seq):
    """(digits that can begin a match of the parsed sequence, whether it can be empty)"""
    result = set()
    for op, av in seq:
        if op == sre_constants.LITERAL:
            result.add(chr(av))
            return result & DIGITS, False
        if op == sre_constants.IN:
            return result | _class_digits(av), False
        if op == sre_constants.ANY:
            return result | DIGITS, False
        if op == sre_constants.AT:
            continue
        if op == sre_constants.BRANCH:
            nullable = False
            for branch in av[1]:
                s, n = _first(branch)
                result |= s
                nullable = nullable or n
            if not nullable:
                return result, False
            continue
        if op == sre_constants.SUBPATTERN:
            s, n = _first(av[-1])
            result |= s
            if not n:
                return result, False
            continue
        if op in (sre_constants.MAX_REPEAT, sre_constants.MIN_REPEAT):
            s, n = _first(av[2])
            result |= s
            if not n and av[0] > 0:
                return result, False
            continue
        raise ValueError('unexpected pattern item %r' % (op,))
    return result, True


def first_digits(pattern):
    return _first(sre_parse.parse(pattern))[0]


def leading_prefix_digits(metadata):
    """Digits that begin a dialled trunk or international prefix but no national
    significant number."""
    prefixes = set()
    for pattern in (metadata.national_prefix, metadata.international_prefix):
        if pattern:
            prefixes |= first_digits(pattern)
    return sorted(prefixes - first_digits(metadata.general_desc.national_number_pattern))


def phone_formats(metadata):
    formats = list(metadata.number_format)
    if not formats:
        main = phonenumbers.region_code_for_country_code(metadata.country_code)
        formats = list(PhoneMetadata.metadata_for_region(main).number_format)
    captures = [f.pattern for f in formats]
    replacements = [re.sub(r'\\(\d)', r'$\1', f.format) for f in formats]
    leading = [f.leading_digits_pattern[-1] if f.leading_digits_pattern else '' for f in formats]
    for part in captures + replacements + leading:
        if ';' in part:
            raise ValueError('format part holds the list separator: %r' % part)
    return ';'.join(captures), ';'.join(replacements), ';'.join(leading)


def iso_names():
    names = {}
    for entry in json.loads(ISO_3166.read_text(encoding='utf-8'))['3166-1']:
        names[entry['alpha_2']] = entry
    return names


def country_names(sn, iso):
    """(English name from ISO 3166, the name in the country's most spoken official
    language from CLDR)"""
    entry = iso.get(sn)
    english = entry.get('common_name', entry['name']) if entry else Locale('en').territories[sn]
    for language in get_official_languages(sn, de_facto=True):
        if language.startswith('en'):
            return english, english
        try:
            local = Locale.parse(language).territories.get(sn)
        except (babel.UnknownLocaleError, ValueError):
            continue
        if local:
            return english, local
    return english, english


def e212_table(iso):
    """Pairs of (mobile country code, [country codes]) from Wireshark's E.212 list."""
    output = subprocess.run(['tshark', '-G', 'values'], check=True, capture_output=True,
                            text=True).stdout
    by_name = {}
    for code, entry in iso.items():
        for key in ('name', 'common_name', 'official_name'):
            if key in entry:
                by_name[entry[key].lower()] = code
    pairs = []
    for line in output.splitlines():
        fields = line.split('\t')
        if len(fields) != 4 or fields[:2] != ['V', 'e212.mcc']:
            continue
        mcc, name = int(fields[2]), fields[3]
        if E212_NON_GEOGRAPHIC.search(name):
            continue
        if not 200 <= mcc <= 799:
            raise ValueError('unexpected geographic code %d %r' % (mcc, name))
        codes = []
        for part in [p.strip() for p in name.split(' / ')]:
            if part in E212_ALIASES:
                codes.extend(E212_ALIASES[part])
            elif part.lower() in by_name:
                codes.append(by_name[part.lower()])
            else:
                raise ValueError('no country code for %r (%d)' % (part, mcc))
        pairs.append(('%03d' % mcc, codes))
    return pairs


def country_rows(iso, mmc_by_country):
    rows = []
    for sn in COUNTRY_CODES:
        meta = PhoneMetadata.metadata_for_region(sn)
        if meta is None:
            raise ValueError('no phone-number metadata for ' + sn)
        mobile = meta.mobile
        lengths = [n for n in mobile.possible_length if n > 0]
        if not lengths:
            lengths = [n for n in meta.general_desc.possible_length if n > 0]
        r2, r3, r4 = phone_formats(meta)
        english, local = country_names(sn, iso)
        rows.append({
            'sn': sn,
            'ln': local,
            'pnum': str(meta.country_code),
            'mmc': ','.join(sorted(mmc_by_country.get(sn, []))),
            'numc': ','.join(str(n) for n in sorted(lengths)),
            'u2': ','.join(leading_prefix_digits(meta)),
            'r1': anchored_whole(mobile.national_number_pattern or ''),
            'r2': r2,
            'r3': r3,
            'r4': r4,
            'mnc_rx': meta.international_prefix or '',
            'n': english,
        })
    return rows


COLUMNS = ['sn', 'ln', 'pnum', 'mmc', 'numc', 'u2', 'r1', 'r2', 'r3', 'r4', 'mnc_rx', 'n']


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / 'resources' / 'countries.sql'
    iso = iso_names()
    wanted = set(COUNTRY_CODES)
    mmc_sn, mmc_by_country = [], {}
    for mcc, codes in e212_table(iso):
        codes = [c for c in codes if c in wanted]
        if not codes:
            continue
        mmc_sn.append((mcc, codes[0]))
        for code in codes:
            mmc_by_country.setdefault(code, []).append(mcc)
    rows = country_rows(iso, mmc_by_country)
    for row in rows:
        re.compile('^' + row['r1'] + '$')

    tshark = subprocess.run(['tshark', '--version'], check=True, capture_output=True,
                            text=True).stdout.splitlines()[0].rstrip('.')
    out = [
        '-- The country table. Generated by tools/countries/make_countries_sql.py; do not edit.',
        '-- Sources: python3-phonenumbers %s, iso-codes (%s), CLDR of python3-babel %s,'
        % (phonenumbers.__version__, ISO_3166, babel.__version__),
        '-- and the E.212 list of %s.' % tshark,
        'PRAGMA foreign_keys=OFF;',
        'BEGIN TRANSACTION;',
        'CREATE TABLE countries (sn CHAR(2) PRIMARY KEY, ln TEXT, pnum TEXT, mmc TEXT, numc TEXT, '
        'u2 TEXT, r1 TEXT, r2 TEXT, r3 TEXT, r4 TEXT, mnc_rx TEXT, n TEXT);',
    ]
    for row in rows:
        out.append('INSERT INTO countries VALUES(%s);' % ','.join(sql_text(row[c]) for c in COLUMNS))
    out.append('CREATE TABLE mmc_sn (mmc CHAR(3) PRIMARY KEY, sn CHAR(2));')
    for mcc, sn in mmc_sn:
        out.append('INSERT INTO mmc_sn VALUES(%s,%s);' % (sql_text(mcc), sql_text(sn)))
    out += [
        'CREATE INDEX index_countries_pnum ON countries (pnum);',
        'CREATE INDEX index_mmc_sn ON mmc_sn (sn);',
        'COMMIT;',
    ]
    target.write_text('\n'.join(out) + '\n', encoding='utf-8')
    print('%s: %d countries, %d mobile country codes' % (target, len(rows), len(mmc_sn)))


if __name__ == '__main__':
    main()
