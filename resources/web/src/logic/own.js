// The maker's own products, listed under its maker entry even when they are
// not installed ("BUY" cards that open the maker's site).

export const OWN_MAKER = 'Quillmere';

export const OWN_PRODUCTS = [
    { name: 'KXQ Rack', role: 'bus', category: 'Fx|Tools', picture: 'own/kxq-rack.png' },
    { name: 'Quillmere Glue', role: 'comp', category: 'Fx|Dynamics', picture: 'own/glue.png' },
    { name: 'Quillmere Air EQ', role: 'eq', category: 'Fx|EQ', picture: 'own/air-eq.png' },
    { name: 'Quillmere Hall', role: 'reverb', category: 'Fx|Reverb', picture: 'own/hall.png' },
    { name: 'Quillmere Echo', role: 'delay', category: 'Fx|Delay', picture: 'own/echo.png' },
    { name: 'Quillmere Tune', role: 'tune', category: 'Fx|Pitch Shift', picture: 'own/tune.png' },
];

/** Catalog-like entries for the own products not installed (matched by name,
 *  ignoring case). */
export function uninstalledOwnProducts (installed) {
    const names = new Set (installed.filter ((e) => e.manufacturer === OWN_MAKER).map ((e) => String (e.name).toLowerCase ()));
    return OWN_PRODUCTS.filter ((p) => !names.has (p.name.toLowerCase ())).map ((p) => ({
        id: 'own:' + p.name,
        name: p.name,
        manufacturer: OWN_MAKER,
        format: 'VST3',
        role: p.role,
        instrument: false,
        category: p.category,
        version: '',
        ownPicture: p.picture,
        notInstalled: true,
    }));
}
