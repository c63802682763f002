#!/usr/bin/perl
# Writes the small MaxMind DB files the writer's tests read, with the maintained writer
# MaxMind::DB::Writer::Tree (Debian's libmaxmind-db-writer-perl), into the directory given:
#   vendor-ipv6.mmdb   the vendor's layout (country / registered_country maps), ip_version 6,
#                      IPv4 aliased at ::ffff:0:0/96, 2002::/16 and 2001::/32 as in the vendor's files
#   derived-ipv4.mmdb  the derived layout (top-level country_code), ip_version 4
#   derived-ipv6.mmdb  the derived layout, ip_version 6, no aliases, with its own data in
#                      ::ffff:0:0/96 (partly overlapping ::/96)
#   bad-code.mmdb      a record whose code is not a country code
# Usage: make-mmdb-fixtures.pl OUTPUT-DIR
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $dir = shift or die "usage: $0 OUTPUT-DIR\n";

sub country_key_type {
    my $key = shift;
    return $key =~ /^(country|registered_country|continent|city|names)$/ ? 'map' : 'utf8_string';
}

sub write_tree {
    my ($name, $ip_version, $alias, $networks) = @_;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version               => $ip_version,
        record_size              => 24,
        database_type            => 'geoip-city-writer-test',
        languages                => ['en'],
        description              => { en => "geoip-city-writer test fixture $name" },
        map_key_type_callback    => \&country_key_type,
        alias_ipv6_to_ipv4       => $alias,
        remove_reserved_networks => 0,
    );
    for (my $i = 0; $i < @$networks; $i += 2) {
        $tree->insert_network($networks->[$i], $networks->[$i + 1]);
    }
    open my $fh, '>:raw', "$dir/$name" or die "$dir/$name: $!\n";
    $tree->write_tree($fh);
    close $fh or die "$dir/$name: $!\n";
}

sub vendor {
    my ($country, $registered) = @_;
    my %record = (continent => { code => 'EU', names => { en => 'Europe' } });
    $record{country} = { iso_code => $country, names => { en => "country $country" } } if defined $country;
    $record{registered_country} = { iso_code => $registered } if defined $registered;
    return \%record;
}

write_tree('vendor-ipv6.mmdb', 6, 1, [
    '::1.0.0.0/120'       => vendor('AU', 'AU'),
    '::1.0.1.0/120'       => vendor(undef, 'CN'),                     # registered country only
    '::1.0.2.0/119'       => { %{ vendor('JP', 'CN') }, country_code => 'DE' },  # both layouts
    '::5.10.0.0/113'      => { %{ vendor('DE', 'DE') }, city => { names => { en => 'Berlin' } } },
    '::5.10.128.0/113'    => { %{ vendor('DE', 'DE') }, city => { names => { en => 'Hamburg' } } },
    '::10.0.0.0/104'      => { continent => { code => 'EU' } },       # no country code at all
    '::81.2.69.142/127'   => vendor('GB', 'GB'),
    '::77.247.250.0/120'  => vendor('XK', 'XK'),                      # a code libGeoIP lacks
    '2001:218::/32'       => vendor('JP', 'JP'),
    '2a02:cf40::/29'      => { country_code => 'SE', registered_country => { iso_code => 'NO' } },
]);

write_tree('derived-ipv4.mmdb', 4, 0, [
    '1.0.0.0/24'      => { country_code => 'AU' },
    '1.0.1.0/24'      => { country_code => 'CN' },
    '1.0.2.0/23'      => { country_code => 'CN' },
    '8.8.8.0/24'      => { country_code => 'US' },
    '81.2.69.142/31'  => { country_code => 'GB' },
    '255.255.255.0/24' => { country_code => 'JP' },
]);

write_tree('derived-ipv6.mmdb', 6, 0, [
    '::1.0.0.0/120'        => { country_code => 'AU' },
    '::ffff:1.0.0.0/119'   => { country_code => 'NZ' },   # 1.0.0.0/24 is in ::/96 already
    '::ffff:9.9.9.0/120'   => { country_code => 'CH' },   # only in the mapped part
    '2001:db8::/33'        => { country_code => 'NL' },
    '2001:db8:8000::/33'   => { country_code => 'SE' },
]);

write_tree('bad-code.mmdb', 4, 0, [
    '1.0.0.0/24' => { country_code => 'AU' },
    '2.0.0.0/24' => { country_code => 'usa' },
]);
